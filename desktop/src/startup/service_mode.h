// ServiceMode: how the desktop application reaches an orchestrator, and where the page finds its API.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "service/daemon_probe.h"  // kDaemonApiPort

namespace corvane::desktop {

enum class ServiceMode : std::uint8_t {
  Embedded = 0,  // an orchestrator inside this process, its API on kEmbeddedApiPort
  External = 1,  // the daemon copy, its API on kDaemonApiPort
};

inline constexpr std::uint16_t kEmbeddedApiPort = 7340;

// "embedded" or "external".
std::string_view service_mode_text(ServiceMode mode);

// The control API's port in that mode: 7340 or 7333.
constexpr std::uint16_t api_port(ServiceMode mode) {
  return mode == ServiceMode::External ? kDaemonApiPort : kEmbeddedApiPort;
}

// The control API's base URL in that mode: "http://127.0.0.1:7340" or "http://127.0.0.1:7333".
std::string api_base_url(ServiceMode mode);

}  // namespace corvane::desktop
