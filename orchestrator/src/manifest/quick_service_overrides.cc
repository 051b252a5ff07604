/*
 * Turns service overrides JSON straight into ServiceOverrides while the parser runs, with a state
 * machine in place of a tree. Each parser event either stores its data and moves level_ as needed,
 * or returns false, which stops the parse and makes the result none. Keys choose where the next
 * value goes: a service key sets current_, a field key sets field_, an env key waits in env_name_.
 * A half-filled result never leaves, because it is dropped with the handler.
 */
#include "manifest/quick_service_overrides.h"

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

#include "manifest/document/tree_builder.h"

namespace corvane {
namespace {

// Follows the parser's events through the three levels a plain document has; any other event
// stops the parse.
class Handler {
 public:
  using json = nlohmann::json;

  ServiceOverrides out;

  bool null() { return false; }
  bool boolean(bool) { return false; }
  bool number_integer(json::number_integer_t) { return false; }
  bool number_unsigned(json::number_unsigned_t) { return false; }
  bool number_float(json::number_float_t, const json::string_t&) { return false; }
  bool binary(json::binary_t&) { return false; }

  bool start_object(std::size_t) {
    if (!grow(0)) return false;
    switch (level_) {
      case Level::Start: level_ = Level::Services; return true;
      case Level::Override: level_ = Level::Fields; return true;
      case Level::Value:
        if (field_ != Field::Env) return false;
        level_ = Level::Env;
        return true;
      default: return false;
    }
  }

  // Returns to the level around the closed object; the outermost one leads to End. An object in a
  // wrong place was already refused at its start, so the level needs no check here.
  bool end_object() {
    if (level_ == Level::Env) {
      level_ = Level::Fields;
    } else if (level_ == Level::Fields) {
      level_ = Level::Services;
    } else {
      level_ = Level::End;
    }
    return true;
  }

  bool start_array(std::size_t) {
    if (!grow(0) || level_ != Level::Value || field_ != Field::Args) return false;
    level_ = Level::Args;
    return true;
  }

  bool end_array() {
    level_ = Level::Fields;
    return true;
  }

  bool key(json::string_t& k) {
    if (!grow(k.size())) return false;
    switch (level_) {
      case Level::Services: {
        auto [it, added] = out.services.try_emplace(std::move(k));
        if (!added) return false;
        // The pointer is used only until the next service key replaces it, and services grows only
        // here, so no insertion comes between.
        current_ = &it->second;
        seen_ = 0;
        level_ = Level::Override;
        return true;
      }
      case Level::Fields: return field(k);
      case Level::Env:
        if (k.find('\0') != std::string::npos || k.find('=') != std::string::npos) return false;
        env_name_ = std::move(k);
        return true;
      default: return false;
    }
  }

  bool string(json::string_t& v) {
    // The raw text holds no NUL by now, but an escaped one decodes to a NUL, so the decoded value
    // is searched again.
    if (!grow(v.size()) || v.find('\0') != std::string::npos) return false;
    switch (level_) {
      // try_emplace reports false for a name already present, so {"A":"1","A":"2"} stops at the
      // second A.
      case Level::Env: return current_->env.try_emplace(std::move(env_name_), std::move(v)).second;
      case Level::Args: current_->args.push_back(std::move(v)); return true;
      case Level::Value: {
        if (field_ != Field::EnvStrategy && field_ != Field::ArgsStrategy) return false;
        MergeStrategy& strategy =
            field_ == Field::EnvStrategy ? current_->env_merge_strategy : current_->args_merge_strategy;
        if (v == "merge") {
          strategy = MergeStrategy::Merge;
        } else if (v == "replace") {
          strategy = MergeStrategy::Replace;
        } else {
          return false;
        }
        level_ = Level::Fields;
        return true;
      }
      default: return false;
    }
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  bool done() const { return level_ == Level::End; }

 private:
  // Where the next event falls: the document not begun, inside the object of services, between a
  // service key and its object, inside an override, after a field's key, inside env or args.
  enum class Level { Start, Services, Override, Fields, Value, Env, Args, End };
  enum class Field { Env, EnvStrategy, Args, ArgsStrategy };

  bool field(const std::string& k) {
    // The order must match Field, since the index is cast to it and also picks the bit in seen_.
    // After env and args seen_ is 1 | 4 = 5, so a second args finds bit 4 set and stops the parse.
    static constexpr std::string_view kNames[] = {"env", "env_merge_strategy", "args", "args_merge_strategy"};
    for (int i = 0; i < 4; ++i) {
      if (k != kNames[i]) continue;
      if (seen_ & (1u << i)) return false;
      seen_ |= 1u << i;
      field_ = static_cast<Field>(i);
      level_ = Level::Value;
      return true;
    }
    return false;
  }

  // Counts a node as the document reader does against its size limit.
  bool grow(std::size_t text) {
    // {"a":{}} counts the outer object, the key and the inner object, so 3 * kNodeCost + 1.
    // Reaching the limit exactly already refuses.
    expanded_ += doc::kNodeCost + text;
    return expanded_ < doc::kMaxExpandedSize;
  }

  Level level_ = Level::Start;
  Field field_ = Field::Env;
  unsigned seen_ = 0;
  ServiceOverride* current_ = nullptr;
  std::string env_name_;
  std::size_t expanded_ = 0;
};

}  // namespace

std::optional<ServiceOverrides> read_service_overrides_quickly(std::string_view json) {
  // The parser would take a NUL byte for the end of the input; the document reader refuses it.
  if (json.find('\0') != std::string_view::npos) return std::nullopt;
  Handler handler;
  // The last argument demands the end of input after the value, so {"api":{}}{} fails instead of
  // giving its first object.
  const bool parsed =
      nlohmann::json::sax_parse(json.begin(), json.end(), &handler, nlohmann::json::input_format_t::json, true);
  if (!parsed || !handler.done()) return std::nullopt;
  // out is a member, not a local variable, so without std::move it would be copied.
  return std::move(handler.out);
}

}  // namespace corvane
