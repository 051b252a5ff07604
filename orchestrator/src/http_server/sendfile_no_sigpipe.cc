#include "http_server/sendfile_no_sigpipe.h"

#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>

#include <cerrno>
#include <ctime>

namespace corvane::http_server {

ssize_t sendfile_no_sigpipe(int out_fd, int in_fd, off_t* offset, std::size_t count) {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  ::sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;  // not ours to take
  sigset_t previous;
  ::pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);

  const ssize_t n = ::sendfile(out_fd, in_fd, offset, count);
  const int saved = errno;
  // A call that sent part of its bytes before the peer went returns that count, its SIGPIPE
  // raised all the same: look at what is pending, not at the result.
  sigemptyset(&pending);
  ::sigpending(&pending);
  if (!was_pending && sigismember(&pending, SIGPIPE) == 1) {
    const timespec none{0, 0};
    while (::sigtimedwait(&pipe_only, nullptr, &none) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = saved;
  return n;
}

}  // namespace corvane::http_server
