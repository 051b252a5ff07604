#include "http_server/sendfile_no_sigpipe.h"

#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>

#include <cerrno>
#include <ctime>

namespace corvane::http_server {

namespace {

bool sigpipe_pending() {
  sigset_t pending;
  sigemptyset(&pending);
  ::sigpending(&pending);
  return sigismember(&pending, SIGPIPE) == 1;
}

}  // namespace

ssize_t sendfile_no_sigpipe(int out_fd, int in_fd, off_t* offset, std::size_t count) {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t previous;
  ::pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  // Only a thread that blocked SIGPIPE already can have one pending that is not ours to take (an
  // unblocked one would have been delivered).
  const bool was_pending = sigismember(&previous, SIGPIPE) == 1 && sigpipe_pending();

  const ssize_t n = ::sendfile(out_fd, in_fd, offset, count);
  const int saved = errno;
  // A call that sent part of its bytes before the peer went returns that count, its SIGPIPE
  // raised all the same: after any call that sent less than asked, look at what is pending. One
  // that sent everything met no error and raised nothing.
  if (n != static_cast<ssize_t>(count) && !was_pending && sigpipe_pending()) {
    const timespec none{0, 0};
    while (::sigtimedwait(&pipe_only, nullptr, &none) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = saved;
  return n;
}

}  // namespace corvane::http_server
