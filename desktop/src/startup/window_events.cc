/*
 * Hands events to the window's loop, copying name and payload because the caller's may be gone
 * when the post runs; one form also waits for delivery.
 */
#include "startup/window_events.h"

#include <nlohmann/json.hpp>
#include <future>
#include <memory>
#include <string>

namespace corvane::desktop {

void WindowEvents::send(std::string_view event, const nlohmann::json& payload) {
  loop_.post([this, event = std::string(event), payload = payload] { window_.emit(event, payload); });
}

bool WindowEvents::send_and_wait(std::string_view event, const nlohmann::json& payload,
                                 std::chrono::milliseconds limit) {
  // Waiting here would block the very thread that has to deliver.
  if (loop_.on_loop_thread()) {
    send(event, payload);
    return false;
  }
  // Shared with the callback, which may fire after the limit has passed and this call has
  // returned.
  auto delivered = std::make_shared<std::promise<void>>();
  std::future<void> done = delivered->get_future();
  loop_.post([this, event = std::string(event), payload = payload, delivered] {
    window_.emit_then(event, payload, [delivered] { delivered->set_value(); });
  });
  return done.wait_for(limit) == std::future_status::ready;
}

}  // namespace corvane::desktop
