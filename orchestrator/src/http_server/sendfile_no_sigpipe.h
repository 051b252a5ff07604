// sendfile(2) that never raises SIGPIPE, whatever the process does with that signal.
//
// sendfile has no MSG_NOSIGNAL: a send to a connection whose peer has gone would end a process
// that keeps SIGPIPE at its default action. This blocks SIGPIPE on the calling thread for the call
// and takes back a SIGPIPE the call raised (also one raised by a call that sent part of its bytes
// and returns their count), so the caller sees EPIPE and nothing else.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace corvane::http_server {

// As sendfile(out_fd, in_fd, offset, count): the bytes sent, or -1 with errno set. Thread-safe;
// touches only the calling thread's signal mask, and restores it.
ssize_t sendfile_no_sigpipe(int out_fd, int in_fd, off_t* offset, std::size_t count);

}  // namespace corvane::http_server
