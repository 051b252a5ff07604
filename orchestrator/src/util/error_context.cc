#include "util/error_context.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace corvane {
namespace {

std::string lower_case(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

CorvaneError::Kind context_kind(std::string_view context) {
  using Kind = CorvaneError::Kind;
  struct Keyword {
    std::string_view text;
    Kind kind;
  };
  static constexpr Keyword kKeywords[] = {
      {"config", Kind::Config},     {"manifest", Kind::Manifest}, {"process", Kind::Process},
      {"network", Kind::Network},   {"state", Kind::State},       {"database", Kind::State},
      {"binary", Kind::Binary},     {"template", Kind::Template}, {"render", Kind::Template},
  };
  const std::string lower = lower_case(context);
  for (const Keyword& k : kKeywords) {
    if (lower.find(k.text) != std::string::npos) return k.kind;
  }
  return Kind::Config;
}

CorvaneError make_context_error(std::string_view context, std::string_view error_text) {
  std::string message;
  message.reserve(context.size() + 2 + error_text.size());
  message.append(context).append(": ").append(error_text);
  switch (context_kind(context)) {
    case CorvaneError::Kind::Manifest: return CorvaneError::manifest(std::move(message));
    case CorvaneError::Kind::Process: return CorvaneError::process(std::move(message));
    case CorvaneError::Kind::Network: return CorvaneError::network(std::move(message));
    case CorvaneError::Kind::State: return CorvaneError::state(std::move(message));
    case CorvaneError::Kind::Binary: return CorvaneError::binary(std::move(message));
    case CorvaneError::Kind::Template: return CorvaneError::template_error(std::move(message));
    default: return CorvaneError::config(std::move(message));
  }
}

}  // namespace corvane
