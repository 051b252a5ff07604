/*
 * Turns the first SIGINT or SIGTERM into one graceful shutdown through a pipe. The handler does no
 * more than write a byte, because printing, locking and stopping services are not allowed in a
 * signal handler; a detached thread blocked in read does that work.
 */
#include "startup/signal_watcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <thread>

#include "util/errno_text.h"

namespace corvane::desktop {

namespace {

// The handler only writes the signal's number into this pipe; the watcher thread reads it.
int signal_pipe_write = -1;

void on_signal(int signal) {
  // The handler may interrupt code that is about to read errno after a failed call, so its own
  // write must not change it.
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t written = ::write(signal_pipe_write, &byte, 1);  // a full pipe drops it
  errno = saved;
}

bool install(int signal) {
  struct sigaction action {};
  action.sa_handler = on_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  return ::sigaction(signal, &action, nullptr) == 0;
}

}  // namespace

void watch_shutdown_signals(ShellSlots& slots, ShellExit exit) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    exit.console.err("failed to install Ctrl+C handler: " + errno_description(errno));
    return;
  }
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  // Must be set before either handler is installed, or an early signal would write to descriptor
  // -1 and be lost.
  signal_pipe_write = fds[1];
  if (!install(SIGINT)) {
    exit.console.err("failed to install Ctrl+C handler: " + errno_description(errno));
    return;
  }
  if (!install(SIGTERM)) {
    exit.console.err("failed to install signal handler: " + errno_description(errno));
    return;
  }
  // The read end stays open after the thread finishes: with no reader left, a later signal's write
  // would raise SIGPIPE.
  std::thread([read_end = fds[0], &slots, exit = std::move(exit)] {
    unsigned char byte = 0;
    ssize_t n;
    do {
      n = ::read(read_end, &byte, 1);
    } while (n < 0 && errno == EINTR);
    if (n != 1) return;
    exit.console.out(byte == SIGINT ? "Received Ctrl+C signal" : "Received terminate signal");
    graceful_shutdown(exit, "system signal", slots.orchestrator.get(), &slots.api_shutdown);
  }).detach();
}

}  // namespace corvane::desktop
