// Helpers for this module's tests: running a coroutine to its end, and starting a shell command
// as a child process.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/spawn.h"
#include "util/unique_fd.h"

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

// `sh -c script` as the leader of a new process group, stdout to a pipe, working in `cwd` (else
// in ours).
inline SpawnedChild spawn_shell(const std::string& script, std::optional<std::filesystem::path> cwd = std::nullopt) {
  SpawnRequest request;
  request.working_directory = std::move(cwd);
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

// A forked copy of this process that waits for a signal: it shares this process's descriptors
// (and its process group) as they are now. -1 when the fork failed. Kill and reap it at the end.
inline pid_t fork_waiting_child() {
  const pid_t child = ::fork();
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  return child;
}

// Reads one line from the child's stdout pipe (blocking).
inline std::string read_line(const SpawnedChild& child) {
  std::string line;
  char c;
  while (::read(child.stdout_reader.get(), &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

// A python3 TCP listener on 127.0.0.1 in its own process group; `port` is where it listens.
// `before` and `after` are python run before the socket is made and once it listens (changing
// user, say).
struct Listener {
  SpawnedChild child;
  std::uint16_t port;
};
inline Listener spawn_python_listener(const std::string& before = "", const std::string& after = "") {
  SpawnRequest request;
  request.program = "/usr/bin/python3";
  request.arguments = {"-c", "import socket, time\n" + before +
                                 "\ns = socket.socket()\n"
                                 "s.bind(('127.0.0.1', 0))\n"
                                 "s.listen()\n" +
                                 after +
                                 "\nprint(s.getsockname()[1], flush=True)\n"
                                 "time.sleep(60)\n"};
  request.standard_output = OutputTarget::pipe();
  auto child = spawn(request);
  if (!child) throw std::runtime_error(child.error().to_string());
  const auto port = static_cast<std::uint16_t>(std::stoi(read_line(*child)));
  return {std::move(*child), port};
}

// A socket of this process bound to the loopback address of `family` (127.0.0.1 or ::1) on
// `port` (0: an ephemeral one), listening when it is a stream socket; `ok` tells whether all of
// that worked, `port` is where it is bound.
struct BoundSocket {
  BoundSocket(int family, int type, std::uint16_t wanted_port = 0, bool reuse_port = false) {
    fd.reset(::socket(family, type | SOCK_CLOEXEC, 0));
    sockaddr_storage address{};
    socklen_t length;
    if (family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(&address);
      in->sin_family = AF_INET;
      in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      in->sin_port = htons(wanted_port);
      length = sizeof(sockaddr_in);
    } else {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
      in6->sin6_family = AF_INET6;
      in6->sin6_addr = in6addr_loopback;
      in6->sin6_port = htons(wanted_port);
      length = sizeof(sockaddr_in6);
    }
    int one = 1;
    ok = fd && (!reuse_port || ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) == 0) &&
         ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) == 0 &&
         (type != SOCK_STREAM || ::listen(fd.get(), 8) == 0) &&
         ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0;
    port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                   : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  }
  UniqueFd fd;
  bool ok = false;
  std::uint16_t port = 0;
};

// A TCP listener on `address` (IPv4 or IPv6 text) at a port the system picks; `port` 0 when it
// cannot be made here.
inline UniqueFd listen_on(const char* address, std::uint16_t& port, bool reuse_port = false, std::uint16_t at = 0) {
  sockaddr_storage storage{};
  socklen_t length;
  const bool v6 = std::strchr(address, ':') != nullptr;
  if (v6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(at);
    ::inet_pton(AF_INET6, address, &in6->sin6_addr);
    length = sizeof *in6;
  } else {
    auto* in = reinterpret_cast<sockaddr_in*>(&storage);
    in->sin_family = AF_INET;
    in->sin_port = htons(at);
    ::inet_pton(AF_INET, address, &in->sin_addr);
    length = sizeof *in;
  }
  UniqueFd fd(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int one = 1;
  auto* generic = reinterpret_cast<sockaddr*>(&storage);
  const bool ok = fd && (!reuse_port || ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) == 0) &&
                  ::bind(fd.get(), generic, length) == 0 && ::listen(fd.get(), 4) == 0 &&
                  ::getsockname(fd.get(), generic, &length) == 0;
  port = !ok ? 0
             : ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                        : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  return fd;
}

}  // namespace corvane::platform::testing
