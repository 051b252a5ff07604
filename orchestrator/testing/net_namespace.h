// A network namespace of a test's own, for code that reads the host's routes and addresses.
//
//   auto ns = NetNamespace::create();
//   if (!ns) GTEST_SKIP() << ns.error();
//   ASSERT_EQ(ns->sh("ip link add v0 type veth peer name v1"), 0);
//   auto ip = ns->run([] { return get_lan_ip(); });
//
// The namespace starts with only a loopback link (down) and lives as long as the object. Code run
// through run() and commands run through sh() see it; nothing they do reaches the host's network.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

namespace corvane::testing {

class NetNamespace {
 public:
  // A new namespace, or why one cannot be made here (no privilege, no kernel support).
  static std::expected<NetNamespace, std::string> create();

  ~NetNamespace();
  NetNamespace(NetNamespace&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  NetNamespace& operator=(NetNamespace&&) = delete;

  // Runs `fn` on a thread of its own that has joined the namespace, and gives its result.
  template <class F>
  std::invoke_result_t<F&> run(F fn) const {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
      std::thread([&] {
        enter();
        fn();
      }).join();
    } else {
      std::optional<R> result;
      std::thread([&] {
        enter();
        result.emplace(fn());
      }).join();
      return std::move(*result);
    }
  }

  // Runs `/bin/sh -c command` inside the namespace; gives its exit status (-1 when it did not exit).
  int sh(const std::string& command) const;

 private:
  explicit NetNamespace(int fd) : fd_(fd) {}
  // Moves the calling thread into the namespace; aborts the test process when it cannot.
  void enter() const;
  int fd_ = -1;
};

}  // namespace corvane::testing
