// LateEvents: the page's events from tasks that exist before the window does: dropped until
// attach(), then handed to the window's sink. Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <string_view>

#include <nlohmann/json.hpp>

#include "service/daemon_service.h"

namespace corvane::desktop {

class LateEvents : public EventSink {
 public:
  // `sink` outlives this.
  void attach(EventSink& sink) { target_.store(&sink); }
  void send(std::string_view event, const nlohmann::json& payload) override {
    if (EventSink* target = target_.load()) target->send(event, payload);
  }
  bool send_and_wait(std::string_view event, const nlohmann::json& payload, std::chrono::milliseconds limit) override {
    EventSink* target = target_.load();
    return target && target->send_and_wait(event, payload, limit);
  }

 private:
  std::atomic<EventSink*> target_{nullptr};
};

}  // namespace corvane::desktop
