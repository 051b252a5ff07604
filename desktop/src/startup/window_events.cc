#include "startup/window_events.h"

#include <nlohmann/json.hpp>
#include <string>

namespace corvane::desktop {

void WindowEvents::send(std::string_view event, const nlohmann::json& payload) {
  loop_.post([this, event = std::string(event), payload = payload] { window_.emit(event, payload); });
}

}  // namespace corvane::desktop
