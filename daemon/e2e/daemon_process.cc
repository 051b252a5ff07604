/*
 * Runs a built daemon as a child of the test and finds the service processes it starts, working
 * from what /proc shows and the daemon's HTTP answers. A DaemonHome supplies the directories and
 * must outlive the processes started over it; a DaemonProcess spawns the program with its
 * environment pointed there and its output appended to the home's log. Liveness rests on
 * exit_status_, which is filled by a failed spawn or by wait_exit reaping the child, so running()
 * stays true for an ended daemon until wait_exit has looked.
 */
#include "daemon/e2e/daemon_process.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "testing/eventually.h"

extern char** environ;

namespace corvane::e2e {
namespace {

namespace fs = std::filesystem;

// The inodes of the TCP sockets listening on `port` in this network namespace (IPv4 and IPv6).
std::vector<std::string> listener_inodes(std::uint16_t port) {
  std::vector<std::string> inodes;
  char local_port[8];
  // The proc tables print ports as four uppercase hex digits, so 8080 is sought as ":1F90"; the
  // colon makes the match cover the whole port.
  std::snprintf(local_port, sizeof local_port, ":%04X", port);
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      // State 0A is TCP_LISTEN; without this test, established connections on the same local port
      // would match too.
      if (state == "0A" && local.ends_with(local_port)) inodes.push_back(inode);
    }
  }
  return inodes;
}

// Whether process `pid` holds a socket listening on `port`.
bool holds_listener(pid_t pid, std::uint16_t port) {
  // A descriptor link reads "socket:[inode]", which ties a table row to the process that owns the
  // socket.
  const std::vector<std::string> inodes = listener_inodes(port);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code read_error;
    const std::string target = fs::read_symlink(entry.path(), read_error).string();
    for (const std::string& inode : inodes) {
      if (!read_error && target == "socket:[" + inode + "]") return true;
    }
  }
  return false;
}

bool is_own_variable(std::string_view entry) {
  // The "=" belongs to the prefix, so a variable such as HOMEPAGE is still passed on to the
  // daemon.
  for (std::string_view name : {"HOME=", "XDG_DATA_HOME=", "XDG_CACHE_HOME=", "XDG_CONFIG_HOME="}) {
    if (entry.starts_with(name)) return true;
  }
  return false;
}

}  // namespace

DaemonHome::DaemonHome() {
  fs::create_directories(home());
  fs::create_directories(xdg_data());
  fs::create_directories(xdg_cache());
}

DaemonHome::~DaemonHome() {
  std::error_code ec;
  if (!fs::exists(data_dir() / "services", ec)) return;
  for (const auto& entry : fs::directory_iterator(data_dir() / "services", ec)) {
    // processes_of returns group leaders, so the negated PID reaches a leader's children as well.
    // root_ is destroyed after this body, so the working directories can still be matched.
    for (pid_t pid : processes_of(entry.path().filename().string())) ::kill(-pid, SIGKILL);
  }
}

std::vector<pid_t> DaemonHome::processes_of(const std::string& name) const {
  std::vector<pid_t> found;
  std::error_code ec;
  const fs::path dir = service_dir(name);
  const fs::path cache = cache_dir() / "services" / name;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string pid_text = entry.path().filename().string();
    // Skips entries such as "self", on which stol below would throw.
    if (pid_text.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code read_error;
    const fs::path cwd = fs::read_symlink(entry.path() / "cwd", read_error);
    // Compares whole path components: a cache directory ending in services/s contains
    // services/s/bin but not services/slow.
    const bool in_cache = std::mismatch(cache.begin(), cache.end(), cwd.begin(), cwd.end()).first == cache.end();
    if (read_error || (cwd != dir && !in_cache)) continue;
    // A zombie keeps no working directory, so everything found here is alive. A service's own
    // children (a shell's sleep) share its group; only the leader counts.
    const pid_t pid = static_cast<pid_t>(std::stol(pid_text));
    if (::getpgid(pid) == pid) found.push_back(pid);
  }
  return found;
}

int listen_on_loopback(std::uint16_t& port) {
  // Close-on-exec keeps a daemon spawned later from inheriting this listener, so the port stays
  // held by the test alone.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(fd, 16);
  // The bind asked for port 0, so the port actually assigned has to be read back.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

DaemonProcess::DaemonProcess(const DaemonHome& home, std::vector<std::string> args, std::uint16_t api_port)
    : port_(api_port) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    // The inherited values are dropped rather than followed by a second entry, since a lookup
    // could find the first one.
    if (!is_own_variable(*e)) env_text.emplace_back(*e);
  }
  env_text.push_back("HOME=" + home.home().string());
  env_text.push_back("XDG_DATA_HOME=" + home.xdg_data().string());
  env_text.push_back("XDG_CACHE_HOME=" + home.xdg_cache().string());
  std::vector<char*> envp;
  // Pointers are taken once env_text is complete; a later push_back could move the strings and
  // leave them dangling.
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  args.insert(args.begin(), CORVANE_DAEMON);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Appending lets successive daemons of one home share the log, and the dup2 after it sends
  // standard error to the same place.
  posix_spawn_file_actions_addopen(&actions, 1, home.log_path().c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // With no spawn attributes the child inherits ignored signals, which is how a test starts a
  // daemon with SIGHUP ignored.
  const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    // A failed spawn looks like an exit with 127, so wait_exit returns at once and never calls
    // waitpid with -1, which would reap any child.
    pid_ = -1;
    exit_status_ = 127;
  }
}

DaemonProcess::~DaemonProcess() {
  if (running()) {
    signal(SIGKILL);
    wait_exit();
  }
}

std::vector<std::string> DaemonProcess::quick_args(std::uint16_t port, const std::string& reconcile_interval) {
  return {"run",
          "--api-enabled",
          "--api-port",
          std::to_string(port),
          "--reconcile-interval",
          reconcile_interval,
          "--ip-check-interval",
          "0s",
          "--manifest-refresh-interval",
          "0s"};
}

bool DaemonProcess::wait_ready() {
  // The port was free when it was picked, and another test's daemon may have taken it since: only
  // an answer on this daemon's own listener counts.
  return testing::eventually(
             [&] {
               // True here just ends the polling when the daemon has died; the running() after it
               // turns the result into false. The zero limit polls once and reaps.
               if (!running() || wait_exit(std::chrono::milliseconds(0))) return true;
               return holds_listener(pid_, port_) && request("GET", "/livez").status == 200;
             },
             std::chrono::seconds(60)) &&
         running();
}

RawResponse DaemonProcess::request(std::string_view method, std::string_view target, std::string_view body,
                                   std::string_view content_type) const {
  http_server::testing::Connection c(port_, 30000);
  // Without a connection the caller gets an empty response, which the tests recognise by status 0.
  if (!c.connected()) return {};
  std::string req = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!body.empty()) req += "Content-Type: " + std::string(content_type) + "\r\n";
  // A POST without a body still declares a length of 0; a GET without one sends no length.
  if (!body.empty() || method == "POST") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "Connection: close\r\n\r\n";
  req += body;
  c.send(req);
  // A HEAD answer has no body even if its headers give a length, so the reader must be told.
  return c.read_response(method == "HEAD");
}

void DaemonProcess::signal(int signo) const {
  // An ended but unreaped child keeps its PID, so the signal cannot reach an unrelated process
  // that reused the number.
  if (pid_ > 0 && running()) ::kill(pid_, signo);
}

std::optional<int> DaemonProcess::wait_exit(std::chrono::milliseconds limit) {
  // A child can be reaped once, so later calls answer from the stored status.
  if (exit_status_) return exit_status_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
    if (ended == pid_) {
      // A daemon ended by SIGKILL (9) gives 137.
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exit_status_;
    }
    // Checked after waitpid, so even a zero limit notices a daemon that has already ended.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace corvane::e2e
