// The daemon's health probe: one GET of http://localhost:{port}/api/orchestrator/status.
#pragma once

#include <chrono>
#include <cstdint>

namespace corvane::desktop {

inline constexpr std::uint16_t kDaemonApiPort = 7333;
// Bounds a probe's connect and answer together, so that a daemon that accepts and never answers
// cannot hang the shell.
inline constexpr std::chrono::milliseconds kDaemonProbeLimit{2000};

// True exactly when a response with a status of 200 to 299 arrives within `limit`; its body is not
// read. "localhost" is resolved to 127.0.0.1 only (where the daemon listens), and no proxy of the
// environment is used. Any failure (the HTTP client, the connection, the limit, another status) is
// false. Blocking: the transfer runs on an event loop of its own on the calling thread.
bool probe_daemon_status(std::uint16_t port = kDaemonApiPort, std::chrono::milliseconds limit = kDaemonProbeLimit);

}  // namespace corvane::desktop
