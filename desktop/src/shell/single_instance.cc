/*
 * Decides at start whether this process is the first copy or a later one, with a file lock for the
 * decision and a Unix socket for the message between copies. acquire loops: a free lock makes the
 * process the listener, a held lock makes it ask the holder to show itself, until one exchange
 * succeeds or the deadline passes. The first copy then answers callers through serve_one, one per
 * call, and its destructor removes the socket file. Both sides read through read_line, which
 * bounds each message in bytes and in time.
 */
#include "shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "util/errno_text.h"
#include "util/private_files.h"

namespace corvane::desktop {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kShow = "show\n";
constexpr std::string_view kOk = "ok\n";

// sun_path is a fixed array that must also hold the terminating zero, so a path exactly as long as
// the array is refused. On Linux it has 108 bytes: 107 characters fit, 108 do not.
std::expected<sockaddr_un, std::string> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof(address.sun_path)) {
    return std::unexpected("cannot listen on " + text + ": the path is too long for a socket");
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// Never below zero, because poll takes a negative timeout as a wait without end. With 0 left, poll
// still reports data that has already arrived.
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Reads from `fd` until a newline, `limit` bytes or the deadline; the text read, newline included.
std::string read_line(int fd, std::size_t limit, Clock::time_point deadline) {
  std::string text;
  char buffer[64];
  while (text.size() < limit && !text.ends_with('\n')) {
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    const int ready = ::poll(&p, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    // Asks for no more than is left of `limit`: with a limit of 64 and 60 bytes read, at most 4.
    // MSG_DONTWAIT keeps recv from blocking past the deadline when poll's report no longer holds.
    const ssize_t n = ::recv(fd, buffer, std::min(sizeof(buffer), limit - text.size()), MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// Goes on after short writes. MSG_NOSIGNAL turns a closed peer into an error return instead of a
// SIGPIPE, which would end the process.
bool send_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// One exchange with the running copy: "show\n" out, "ok\n" back. Gives the failure's reason.
std::expected<void, std::string> ask_to_show(const sockaddr_un& address, Clock::time_point deadline) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected(errno_text(errno));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    return std::unexpected(errno_text(errno));
  }
  if (!send_all(fd.get(), kShow)) return std::unexpected(errno_text(errno));
  if (read_line(fd.get(), kOk.size(), deadline) != kOk) return std::unexpected(std::string("no answer"));
  return {};
}

}  // namespace

std::filesystem::path instance_runtime_dir(std::string_view identifier) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') return std::filesystem::path(runtime) / identifier;
  return std::filesystem::path("/tmp") / (std::string(identifier) + "-" + std::to_string(::geteuid()));
}

std::expected<SingleInstance, std::string> SingleInstance::acquire(const std::filesystem::path& runtime_dir) {
  if (const std::error_code e = make_private_directory(runtime_dir)) {
    return std::unexpected("cannot prepare the runtime directory " + runtime_dir.native() + ": " + e.message());
  }
  // A directory under a shared /tmp may have been made by someone else: it must be ours alone.
  struct stat dir_stat {};
  // lstat judges a symbolic link itself, so a link is refused as no directory. The mask 077
  // refuses every permission of group and others: 0700 passes, 0750 does not.
  if (::lstat(runtime_dir.c_str(), &dir_stat) != 0 || !S_ISDIR(dir_stat.st_mode) || dir_stat.st_uid != ::geteuid() ||
      (dir_stat.st_mode & 077) != 0) {
    return std::unexpected("runtime directory " + runtime_dir.native() + " is not private to this user");
  }
  const std::filesystem::path lock_path = runtime_dir / "instance.lock";
  const std::filesystem::path socket_path = runtime_dir / "instance.sock";
  auto address = socket_address(socket_path);
  if (!address) return std::unexpected(address.error());

  // O_CLOEXEC matters for the lock: a program executed from here would otherwise inherit the
  // descriptor and keep the lock after this copy has ended.
  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return std::unexpected("cannot take the instance lock " + lock_path.native() + ": " + errno_text(errno));

  const Clock::time_point deadline = Clock::now() + kAnswerTimeLimit;
  std::string last_reason = "no answer";
  for (;;) {
    // Tried anew on each round without blocking, so if the holder dies during the exchange, this
    // copy becomes the first.
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      // Ours now: whatever socket file is there belongs to a copy that has died.
      ::unlink(socket_path.c_str());
      UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      const auto fail = [&] {
        return std::unexpected("cannot listen on " + socket_path.native() + ": " + errno_text(errno));
      };
      if (!listener) return fail();
      // bind creates the socket file with the mode the umask leaves, so narrowing it beforehand
      // means the file is not open to others even before the chmod.
      const mode_t old_mask = ::umask(077);
      const int bound = ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address));
      ::umask(old_mask);
      if (bound != 0 || ::chmod(socket_path.c_str(), 0600) != 0 || ::listen(listener.get(), 8) != 0) return fail();
      return SingleInstance(Role::First, std::move(lock), std::move(listener), socket_path);
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return std::unexpected("cannot take the instance lock " + lock_path.native() + ": " + errno_text(errno));
    }
    // Another copy holds the lock; it may not be listening yet, or may just have died.
    auto asked = ask_to_show(*address, deadline);
    if (asked) return SingleInstance(Role::Later, UniqueFd(), UniqueFd(), socket_path);
    last_reason = asked.error();
    if (Clock::now() >= deadline) {
      return std::unexpected("the running copy did not answer on " + socket_path.native() + ": " + last_reason);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool SingleInstance::serve_one() {
  if (!listener_) return false;
  // The listener is non-blocking, so with nobody waiting this fails at once and the call gives
  // false.
  UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!connection) return false;
  ucred peer{};
  socklen_t size = sizeof(peer);
  if (::getsockopt(connection.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
      (peer.uid != ::geteuid() && peer.uid != 0)) {
    return false;
  }
  if (read_line(connection.get(), kMessageLimit, Clock::now() + kMessageTimeLimit) != kShow) return false;
  // The result is ignored: the request was valid, so the window is shown even if the caller has
  // already gone.
  send_all(connection.get(), kOk);
  return true;
}

SingleInstance::~SingleInstance() {
  // Removed while the lock is still held, so it can never be a later copy's socket.
  if (role_ == Role::First && listener_) ::unlink(socket_path_.c_str());
}

}  // namespace corvane::desktop
