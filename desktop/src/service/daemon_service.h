// What the shell's start-up and its commands need of the daemon copy of the orchestrator: whether the
// system's service manager knows it, and whether it answers on its port.
//
// The installer (service_installer.h) implements it over the host's service manager; the start-up's
// tests give it fakes. Every call blocks its calling thread (a worker, never the window's thread).
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "service/port_listener.h"

namespace corvane::desktop {

// Broadcasts one event to every listener of the page. Callable from any thread; a send that fails
// is dropped.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void send(std::string_view event, const nlohmann::json& payload) = 0;
  // As send, and waits (at most `limit`) until the page's listeners have run, where the sink can
  // tell and the caller may wait; whether they have.
  virtual bool send_and_wait(std::string_view event, const nlohmann::json& payload, std::chrono::milliseconds limit) {
    (void)limit;
    send(event, payload);
    return true;
  }
};

class DaemonService {
 public:
  virtual ~DaemonService() = default;
  // Whether the service manager has the daemon registered; the error is the installer's text.
  virtual std::expected<bool, std::string> is_service_installed() = 0;
  // Who listens on the daemon's port (7333): the shell talks to the daemon only when it is our
  // user's. Never fails: a table that cannot be read is Other.
  virtual PortListener daemon_listener() = 0;
  // One probe of the daemon's status route; true exactly on a 2xx answer. Never fails. The
  // installer probes only a listener that daemon_listener() finds to be ours.
  virtual bool is_daemon_healthy() = 0;
  // Up to twenty probes, each after a 500 ms pause; with `events`, first sends
  // "service:health_check". Fails with "Service failed to become healthy within 10 seconds".
  virtual std::expected<void, std::string> wait_for_daemon_healthy(EventSink* events) = 0;
};

}  // namespace corvane::desktop
