// SingleInstance: one running copy of the desktop application per user, without a session bus.
//
// The first copy holds an exclusive lock on "instance.lock" in the runtime directory and listens on
// the Unix socket "instance.sock" beside it (mode 0600, in a directory of mode 0700 owned by the
// user). A later copy that finds the lock taken connects, sends "show\n" and waits for "ok\n": the
// first copy then shows its window. The kernel drops the lock of a copy that dies, so a socket file
// left behind by a killed copy never blocks the next start: whoever takes the lock replaces it.
//
// The runtime directory: $XDG_RUNTIME_DIR/<identifier> when XDG_RUNTIME_DIR is an absolute path,
// else /tmp/<identifier>-<uid>.
//
// Errors: "cannot prepare the runtime directory {dir}: {reason}", "runtime directory {dir} is not
// private to this user", "cannot take the instance lock {path}: {reason}", "cannot listen on
// {path}: {reason}", "the running copy did not answer on {path}: {reason}".
//
// Not thread-safe: one thread (the window's) uses an instance.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/unique_fd.h"

namespace corvane::desktop {

class SingleInstance {
 public:
  // How long a later copy waits for the first one, and the first one for a caller's message.
  static constexpr std::chrono::milliseconds kAnswerTimeLimit{5000};
  static constexpr std::chrono::milliseconds kMessageTimeLimit{500};
  static constexpr std::size_t kMessageLimit = 64;

  enum class Role { First, Later };

  // Takes the lock and listens (Role::First), or, when another copy holds the lock, asks that copy to
  // show its window and gives Role::Later once it has answered. The instance is then spent.
  static std::expected<SingleInstance, std::string> acquire(const std::filesystem::path& runtime_dir);

  Role role() const { return role_; }

  // The listening socket (non-blocking), to watch for readability; -1 for a later copy.
  int listen_fd() const { return listener_.get(); }

  // Accepts one waiting caller, reads its message (at most kMessageLimit bytes, for at most
  // kMessageTimeLimit), and answers "ok\n" to "show\n" from a peer of this user (or root). Gives
  // true when the window is to be shown; any other caller is closed without an answer.
  bool serve_one();

  SingleInstance(SingleInstance&&) noexcept = default;
  SingleInstance& operator=(SingleInstance&&) noexcept = default;
  ~SingleInstance();

 private:
  SingleInstance(Role role, UniqueFd lock, UniqueFd listener, std::filesystem::path socket_path)
      : role_(role), lock_(std::move(lock)), listener_(std::move(listener)), socket_path_(std::move(socket_path)) {}

  Role role_;
  UniqueFd lock_;
  UniqueFd listener_;
  std::filesystem::path socket_path_;
};

// The runtime directory for `identifier` (see above), from the environment at the call.
std::filesystem::path instance_runtime_dir(std::string_view identifier);

}  // namespace corvane::desktop
