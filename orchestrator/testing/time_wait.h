// Whether the kernel's /proc/net/tcp shows a socket in TIME_WAIT on a local port: the socket
// table's readers no longer list such sockets, so tests that build one look here.
#pragma once

#include <cstdint>
#include <fmt/format.h>
#include <fstream>
#include <sstream>
#include <string>

namespace corvane::testing {

inline bool in_time_wait(std::uint16_t port) {
  std::ifstream in("/proc/net/tcp");
  const std::string local_end = fmt::format(":{:04X}", port);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (local.ends_with(local_end) && state == "06") return true;
  }
  return false;
}

}  // namespace corvane::testing
