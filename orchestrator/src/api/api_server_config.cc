#include "api/api_server_config.h"

#include <algorithm>

#include "util/text.h"

namespace corvane::api {

namespace {

bool has_control_byte(std::string_view piece) {
  return std::any_of(piece.begin(), piece.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b <= 8) || (b >= 10 && b <= 31) || b == 127;
  });
}

}  // namespace

bool OriginRule::allows(const std::string& origin) const {
  return any || std::find(allowed.begin(), allowed.end(), origin) != allowed.end();
}

OriginRule parse_allowed_origins(const std::optional<std::string>& list) {
  OriginRule rule;
  if (!list) {
    rule.allowed.emplace_back(kDesktopWebViewOrigin);
    return rule;
  }
  for (std::string_view raw : split(*list, ',')) {
    std::string_view piece = trim(raw);
    if (piece == "*") {
      rule.any = true;
    } else if (!piece.empty() && !has_control_byte(piece)) {
      rule.allowed.emplace_back(piece);
    }
  }
  return rule;
}

Status check_config(const ApiServerConfig& config) {
  if (config.api_key && config.api_key->empty()) return fail(CorvaneError::config("API key must not be empty"));
  if (!config.api_key && parse_allowed_origins(config.allowed_origins).any) {
    return fail(CorvaneError::config("Allowing every origin (\"*\") requires an API key"));
  }
  return {};
}

std::string format_endpoint(const boost::asio::ip::tcp::endpoint& endpoint) {
  const auto address = endpoint.address();
  std::string text;
  if (address.is_v6()) {
    text.append(1, '[').append(address.to_string()).append(1, ']');
  } else {
    text = address.to_string();
  }
  return text.append(1, ':').append(std::to_string(endpoint.port()));
}

}  // namespace corvane::api
