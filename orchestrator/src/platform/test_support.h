// Helpers for this module's tests: running a coroutine to its end, and starting a shell command
// as a child process.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <optional>
#include <string>

#include "platform/spawn.h"

namespace corvane::platform::testing {

// Runs `work` on a fresh io_context until everything spawned on it has finished.
template <class T>
T run_sync(boost::asio::io_context& context, boost::asio::awaitable<T> work) {
  std::optional<T> result;
  std::exception_ptr failure;
  boost::asio::co_spawn(context, std::move(work), [&](std::exception_ptr e, T value) {
    failure = e;
    if (!e) result.emplace(std::move(value));
  });
  context.run();
  context.restart();
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

template <class T>
T run_sync(boost::asio::awaitable<T> work) {
  boost::asio::io_context context;
  return run_sync(context, std::move(work));
}

// `sh -c script` as the leader of a new process group, stdout to a pipe.
inline SpawnedChild spawn_shell(const std::string& script) {
  SpawnRequest request;
  request.program = "/bin/sh";
  request.arguments = {"-c", script};
  request.standard_output = OutputTarget::pipe();
  auto child = spawn(request);
  if (!child) throw std::runtime_error(child.error().to_string());
  return std::move(*child);
}

// Ends a test's child (and its group) and reaps it, whatever state it is in.
inline void kill_and_reap(const SpawnedChild& child) {
  ::kill(-child.pid, SIGKILL);
  ::kill(child.pid, SIGKILL);
  int status = 0;
  ::waitpid(child.pid, &status, 0);
}

// Reads one line from the child's stdout pipe (blocking).
inline std::string read_line(const SpawnedChild& child) {
  std::string line;
  char c;
  while (::read(child.stdout_reader.get(), &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

// A python3 TCP listener on 127.0.0.1 in its own process group; `port` is where it listens.
struct Listener {
  SpawnedChild child;
  std::uint16_t port;
};
inline Listener spawn_python_listener() {
  SpawnRequest request;
  request.program = "/usr/bin/python3";
  request.arguments = {"-c",
                       "import socket, time\n"
                       "s = socket.socket()\n"
                       "s.bind(('127.0.0.1', 0))\n"
                       "s.listen()\n"
                       "print(s.getsockname()[1], flush=True)\n"
                       "time.sleep(60)\n"};
  request.standard_output = OutputTarget::pipe();
  auto child = spawn(request);
  if (!child) throw std::runtime_error(child.error().to_string());
  const auto port = static_cast<std::uint16_t>(std::stoi(read_line(*child)));
  return {std::move(*child), port};
}

}  // namespace corvane::platform::testing
