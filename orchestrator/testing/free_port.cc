#include "free_port.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <stdexcept>
#include <string>

namespace corvane::testing {
namespace {

// 30000 up to the ephemeral range is left to the browser tests' harness, which cannot take the
// locks below.
constexpr unsigned kLowest = 20000;
constexpr unsigned kEnd = 30000;

// Whether the port can be bound on every address now: nothing listens on it and no connection
// holds it.
bool bindable(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return bound;
}

// Takes the machine-wide reservation of a port: an exclusive lock on its file, held until this
// process ends (the descriptor is kept open on purpose).
bool reserve(const std::string& dir, unsigned port) {
  const int fd = ::open((dir + "/" + std::to_string(port)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  return true;
}

}  // namespace

std::uint16_t free_port() {
  static std::mutex mutex;
  static unsigned next = 0;
  const std::lock_guard lock(mutex);
  constexpr unsigned span = kEnd - kLowest;
  const std::string dir = "/tmp/corvane-test-ports-" + std::to_string(::getuid());
  ::mkdir(dir.c_str(), 0700);
  // Processes start at different places so that they seldom meet on a lock.
  if (next == 0) next = static_cast<unsigned>(::getpid()) * 131u % span + 1;
  for (unsigned tried = 0; tried < span; ++tried, ++next) {
    const unsigned port = kLowest + next % span;
    if (reserve(dir, port) && bindable(static_cast<std::uint16_t>(port))) {
      ++next;
      return static_cast<std::uint16_t>(port);
    }
  }
  throw std::runtime_error("no free test port below the ephemeral range");
}

}  // namespace corvane::testing
