#include "testing/net_namespace.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace corvane::testing {

std::expected<NetNamespace, std::string> NetNamespace::create() {
  int fd = -1;
  std::string why;
  // unshare() moves only the calling thread, so a thread of its own makes the namespace and the
  // descriptor keeps it alive after that thread ends.
  std::thread([&] {
    if (::unshare(CLONE_NEWNET) != 0) {
      why = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
      return;
    }
    fd = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (fd < 0) why = std::string("open /proc/thread-self/ns/net: ") + std::strerror(errno);
  }).join();
  if (fd < 0) return std::unexpected(why);
  NetNamespace ns(fd);
  // A thread must be able to join it too (setns needs the same privilege as unshare).
  const int join_error = ns.run([&] { return ::setns(fd, CLONE_NEWNET) == 0 ? 0 : errno; });
  if (join_error != 0) return std::unexpected(std::string("setns: ") + std::strerror(join_error));
  return ns;
}

NetNamespace::~NetNamespace() {
  if (fd_ >= 0) ::close(fd_);
}

void NetNamespace::enter() const {
  if (::setns(fd_, CLONE_NEWNET) != 0) std::abort();
}

int NetNamespace::sh(const std::string& command) const {
  return run([&] {
    const int status = std::system(command.c_str());
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  });
}

}  // namespace corvane::testing
