#include "platform/socket_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fmt/format.h>

#include "platform/errno_text.h"
#include "platform/unique_fd.h"

namespace corvane::platform {
namespace {

struct NetFile {
  const char* name;
  SocketProtocol protocol;
  bool ipv6;
};
constexpr NetFile kNetFiles[] = {
    {"tcp", SocketProtocol::Tcp, false},
    {"tcp6", SocketProtocol::Tcp, true},
    {"udp", SocketProtocol::Udp, false},
    {"udp6", SocketProtocol::Udp, true},
};

std::expected<std::string, int> read_whole_file(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  std::string text;
  size_t used = 0;
  for (;;) {
    if (text.size() - used < 65536) text.resize(used + 65536);
    ssize_t n = ::read(fd.get(), text.data() + used, text.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  text.resize(used);
  return text;
}

// The next blank-separated field of `line`, advancing it.
std::string_view next_field(std::string_view& line) {
  size_t start = line.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    line = {};
    return {};
  }
  line.remove_prefix(start);
  size_t end = line.find(' ');
  std::string_view field = line.substr(0, end);
  line.remove_prefix(end == std::string_view::npos ? line.size() : end);
  return field;
}

template <class T>
bool parse_hex(std::string_view text, T& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
  return ec == std::errc() && end == text.data() + text.size();
}

// Appends the sockets of one /proc/net file whose local port is `port`. Line layout:
// "sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...".
void parse_net_file(std::string_view text, const NetFile& file, std::uint16_t port,
                    std::vector<SocketEntry>& out) {
  bool header = true;
  while (!text.empty()) {
    size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    if (std::exchange(header, false)) continue;
    next_field(line);  // "sl:"
    std::string_view local = next_field(line);
    size_t colon = local.rfind(':');
    std::uint16_t local_port = 0;
    if (colon == std::string_view::npos || !parse_hex(local.substr(colon + 1), local_port) ||
        local_port != port) {
      continue;
    }
    SocketEntry entry{file.protocol, file.ipv6, local_port};
    next_field(line);  // remote address
    if (!parse_hex(next_field(line), entry.state)) continue;
    for (int skip = 0; skip < 5; ++skip) next_field(line);  // tx:rx tr:when retrnsmt uid timeout
    std::string_view inode_text = next_field(line);
    auto [end, ec] = std::from_chars(inode_text.data(), inode_text.data() + inode_text.size(),
                                     entry.inode);
    if (ec != std::errc() || end != inode_text.data() + inode_text.size()) continue;
    out.push_back(std::move(entry));
  }
}

// The inode of a descriptor link text "socket:[12345]", or 0.
std::uint64_t socket_inode(std::string_view link) {
  constexpr std::string_view prefix = "socket:[";
  if (!link.starts_with(prefix) || !link.ends_with(']')) return 0;
  link = link.substr(prefix.size(), link.size() - prefix.size() - 1);
  std::uint64_t inode = 0;
  auto [end, ec] = std::from_chars(link.data(), link.data() + link.size(), inode);
  return ec == std::errc() && end == link.data() + link.size() ? inode : 0;
}

// Adds `pid` to the holder lists of the entries whose inodes it holds among its descriptors.
void collect_holders(int proc_fd, const char* pid_name, pid_t pid,
                     std::vector<SocketEntry>& entries) {
  std::string fd_dir = fmt::format("{}/fd", pid_name);
  int dir_fd = ::openat(proc_fd, fd_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return;  // not ours to read, or gone
  DIR* dir = ::fdopendir(dir_fd);
  if (dir == nullptr) {
    ::close(dir_fd);
    return;
  }
  char link[64];
  while (const dirent* d = ::readdir(dir)) {
    if (d->d_name[0] == '.') continue;
    ssize_t n = ::readlinkat(dir_fd, d->d_name, link, sizeof link);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof link) continue;
    std::uint64_t inode = socket_inode(std::string_view(link, static_cast<size_t>(n)));
    if (inode == 0) continue;
    for (SocketEntry& entry : entries) {
      if (entry.inode == inode && (entry.pids.empty() || entry.pids.back() != pid)) {
        entry.pids.push_back(pid);
      }
    }
  }
  ::closedir(dir);
}

}  // namespace

LinuxSocketTable::LinuxSocketTable(std::filesystem::path proc_root)
    : proc_root_(std::move(proc_root)) {}

std::expected<std::vector<SocketEntry>, std::string> LinuxSocketTable::sockets_on_port(
    std::uint16_t port) const {
  std::vector<SocketEntry> entries;
  for (const NetFile& file : kNetFiles) {
    std::string path = fmt::format("{}/net/{}", proc_root_.native(), file.name);
    auto text = read_whole_file(path);
    if (!text) {
      if (text.error() == ENOENT && file.ipv6) continue;
      return std::unexpected(fmt::format("Cannot read {}: {}", path, errno_text(text.error())));
    }
    parse_net_file(*text, file, port, entries);
  }
  bool any_inode = std::any_of(entries.begin(), entries.end(),
                               [](const SocketEntry& e) { return e.inode != 0; });
  if (!any_inode) return entries;

  DIR* proc = ::opendir(proc_root_.c_str());
  if (proc == nullptr) {
    return std::unexpected(fmt::format("Cannot list {}: {}", proc_root_.native(), errno_text(errno)));
  }
  while (const dirent* d = ::readdir(proc)) {
    pid_t pid = 0;
    auto [end, ec] = std::from_chars(d->d_name, d->d_name + std::strlen(d->d_name), pid);
    if (ec != std::errc() || *end != '\0') continue;
    collect_holders(::dirfd(proc), d->d_name, pid, entries);
  }
  ::closedir(proc);
  return entries;
}

Result<std::optional<std::uint32_t>> check_port_ownership(const SocketTable& table,
                                                          std::uint16_t port) {
  auto entries = table.sockets_on_port(port);
  if (!entries) {
    return fail(CorvaneError::process(fmt::format("Failed to get sockets: {}", entries.error())));
  }
  for (const SocketEntry& entry : *entries) {
    if (!entry.pids.empty()) return static_cast<std::uint32_t>(entry.pids.front());
  }
  return std::optional<std::uint32_t>();
}

}  // namespace corvane::platform
