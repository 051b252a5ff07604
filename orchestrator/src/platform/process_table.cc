#include "platform/process_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <charconv>
#include <mutex>
#include <unordered_set>
#include <fmt/format.h>

#include "util/errno_text.h"
#include "util/unique_fd.h"

namespace corvane::platform {
namespace {

template <class T>
bool parse_number(std::string_view text, T& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// The whole of a small file open at `fd`, read from its start; nullopt when it cannot be read (a
// stat file whose process has been reaped fails with ESRCH). A read that fills less than the
// buffer has reached the end: procfs hands out a record this small in one read.
std::optional<std::string> read_from_start(int fd) {
  std::string text;
  char buffer[1024];
  for (off_t at = 0;;) {
    ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0) return std::nullopt;
    text.append(buffer, static_cast<size_t>(n));
    if (static_cast<size_t>(n) < sizeof buffer) return text;
    at += n;
  }
}

// Reads a small file at dir/name in one go; nullopt when it cannot be opened or read.
std::optional<std::string> read_small_file(int dir_fd, const char* name) {
  UniqueFd fd(::openat(dir_fd, name, O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  return read_from_start(fd.get());
}

bool on_procfs(int fd) {
  struct statfs fs {};
  return ::fstatfs(fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// The target of a symbolic link, nullopt when it cannot be read.
std::optional<std::filesystem::path> read_link(const std::string& link) {
  char buffer[4096];
  ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
  if (n <= 0 || static_cast<std::size_t>(n) == sizeof buffer) return std::nullopt;
  return std::filesystem::path(std::string(buffer, static_cast<std::size_t>(n)));
}

std::chrono::nanoseconds clock_value(clockid_t clock) {
  timespec ts{};
  ::clock_gettime(clock, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

}  // namespace

Timestamp system_boot_time() { return Timestamp(clock_value(CLOCK_REALTIME) - clock_value(CLOCK_BOOTTIME)); }

std::optional<ProcessEntry> parse_proc_stat(std::string_view text, Timestamp boot_time) {
  // "pid (comm) state ppid pgrp ... starttime ...": comm may hold blanks and parentheses, so the
  // fields are counted from the last ')'.
  size_t open = text.find(" (");
  size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return std::nullopt;
  }
  ProcessEntry entry;
  if (!parse_number(text.substr(0, open), entry.pid)) return std::nullopt;

  std::vector<std::string_view> fields;
  std::string_view rest = text.substr(close + 1);
  while (fields.size() < 20) {
    size_t start = rest.find_first_not_of(" \n");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    size_t end = rest.find_first_of(" \n");
    fields.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end);
  }
  // fields[0] is field 3 (state); starttime is field 22.
  if (fields.size() < 20 || fields[0].size() != 1) return std::nullopt;
  entry.state = fields[0][0];
  unsigned long long start_ticks = 0;
  if (!parse_number(fields[1], entry.parent_pid) || !parse_number(fields[2], entry.process_group) ||
      !parse_number(fields[3], entry.session) || !parse_number(fields[4], entry.terminal) ||
      !parse_number(fields[19], start_ticks)) {
    return std::nullopt;
  }
  static const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  auto since_boot = std::chrono::nanoseconds(static_cast<long long>(start_ticks / ticks_per_second) * 1'000'000'000LL +
                                             static_cast<long long>(start_ticks % ticks_per_second) * 1'000'000'000LL /
                                                 ticks_per_second);
  entry.started_at = boot_time + since_boot;
  entry.start_ticks = start_ticks;
  return entry;
}

std::optional<KernelStart> kernel_start_of(const ProcessTable& table, pid_t pid) {
  std::optional<ProcessEntry> entry = table.find(pid);
  if (!entry) return std::nullopt;
  return KernelStart{entry->start_ticks, table.boot_id()};
}

std::string LinuxProcessTable::boot_id() const {
  // The boot does not change while this process lives.
  std::call_once(boot_id_once_, [this] {
    const std::string path = (proc_root_ / "sys/kernel/random/boot_id").native();
    std::optional<std::string> text = read_small_file(AT_FDCWD, path.c_str());
    if (!text) return;
    const std::size_t end = text->find_last_not_of(" \n");
    if (end != std::string::npos && end < 64) boot_id_ = text->substr(0, end + 1);
  });
  return boot_id_;
}

LinuxProcessTable::LinuxProcessTable(std::filesystem::path proc_root) : proc_root_(std::move(proc_root)) {}

std::shared_ptr<const UniqueFd> LinuxProcessTable::held_stat(pid_t pid) const {
  std::lock_guard lock(held_mu_);
  auto it = held_.find(pid);
  return it == held_.end() ? nullptr : it->second;
}

void LinuxProcessTable::hold_stat(pid_t pid, UniqueFd fd) const {
  auto held = std::make_shared<const UniqueFd>(std::move(fd));
  std::lock_guard lock(held_mu_);
  if (held_.size() >= kHeldStatFiles && !held_.contains(pid)) held_.clear();
  held_.insert_or_assign(pid, std::move(held));
}

void LinuxProcessTable::drop_stat(pid_t pid, const std::shared_ptr<const UniqueFd>& stale) const {
  std::lock_guard lock(held_mu_);
  auto it = held_.find(pid);
  if (it != held_.end() && it->second == stale) held_.erase(it);
}

std::optional<ProcessEntry> LinuxProcessTable::find(pid_t pid) const {
  if (pid <= 0) return std::nullopt;
  if (std::shared_ptr<const UniqueFd> held = held_stat(pid)) {
    if (std::optional<std::string> text = read_from_start(held->get())) {
      std::optional<ProcessEntry> entry = parse_proc_stat(*text, system_boot_time());
      if (!entry || !entry->alive()) drop_stat(pid, held);  // about to be reaped
      return entry;
    }
    drop_stat(pid, held);  // its process has been reaped: whoever has the PID now is looked up anew
  }
  const std::string path = fmt::format("{}/{}/stat", proc_root_.native(), pid);
  UniqueFd fd(::openat(AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::optional<std::string> text = read_from_start(fd.get());
  if (!text) return std::nullopt;
  // A prepared directory's files may be rewritten under the same name: only procfs binds an open
  // file to its process.
  std::optional<ProcessEntry> entry = parse_proc_stat(*text, system_boot_time());
  if (entry && entry->alive() && on_procfs(fd.get())) hold_stat(pid, std::move(fd));
  return entry;
}

void LinuxProcessTable::drop_ended(const std::vector<ProcessEntry>& listed) const {
  std::lock_guard lock(held_mu_);
  if (held_.empty()) return;
  std::unordered_set<pid_t> live;
  for (const ProcessEntry& entry : listed) {
    if (entry.alive()) live.insert(entry.pid);
  }
  std::erase_if(held_, [&](const auto& held) { return !live.contains(held.first); });
}

void LinuxProcessTable::forget(pid_t pid) const {
  std::lock_guard lock(held_mu_);
  held_.erase(pid);
}

std::optional<pid_t> ProcessTable::process_group(pid_t pid) const {
  std::optional<ProcessEntry> entry = find(pid);
  if (!entry) return std::nullopt;
  return entry->process_group;
}

std::optional<pid_t> LinuxProcessTable::process_group(pid_t pid) const {
  if (proc_root_.native() != "/proc") return ProcessTable::process_group(pid);
  if (pid <= 0) return std::nullopt;
  const pid_t group = ::getpgid(pid);
  if (group < 0) return std::nullopt;
  return group;
}

ProcessLinks LinuxProcessTable::links(pid_t pid) const {
  if (pid <= 0) return {};
  const std::string dir = fmt::format("{}/{}/", proc_root_.native(), pid);
  return {read_link(dir + "cwd"), read_link(dir + "exe")};
}

Result<std::vector<ProcessEntry>> ProcessTable::scan_group_leaders() const {
  Result<std::vector<ProcessEntry>> table = scan();
  if (table) std::erase_if(*table, [](const ProcessEntry& entry) { return entry.process_group != entry.pid; });
  return table;
}

Result<std::vector<ProcessEntry>> LinuxProcessTable::read_listed(bool (*wanted)(pid_t)) const {
  DIR* dir = ::opendir(proc_root_.c_str());
  if (dir == nullptr) {
    return fail(CorvaneError::process(fmt::format("Cannot list {}: {}", proc_root_.native(), errno_text(errno))));
  }
  std::vector<ProcessEntry> entries;
  const Timestamp boot_time = system_boot_time();  // per reading: follows steps of the wall clock
  int dir_fd = ::dirfd(dir);
  std::string name;
  while (const dirent* d = ::readdir(dir)) {
    pid_t pid = 0;
    if (!parse_number(std::string_view(d->d_name), pid) || !wanted(pid)) continue;
    name.assign(d->d_name).append("/stat");
    auto text = read_small_file(dir_fd, name.c_str());
    if (!text) continue;  // the process ended meanwhile
    if (auto entry = parse_proc_stat(*text, boot_time)) entries.push_back(*entry);
  }
  ::closedir(dir);
  return entries;
}

Result<std::vector<ProcessEntry>> LinuxProcessTable::scan() const {
  Result<std::vector<ProcessEntry>> entries = read_listed([](pid_t) { return true; });
  if (entries) drop_ended(*entries);
  return entries;
}

Result<std::vector<ProcessEntry>> LinuxProcessTable::scan_group_leaders() const {
  if (proc_root_.native() != "/proc") return ProcessTable::scan_group_leaders();
  // (a process that left its group or took one between the question and its stat file is judged
  // by the file, as a whole reading judges it)
  Result<std::vector<ProcessEntry>> entries = read_listed([](pid_t pid) { return ::getpgid(pid) == pid; });
  if (entries) std::erase_if(*entries, [](const ProcessEntry& entry) { return entry.process_group != entry.pid; });
  return entries;
}

}  // namespace corvane::platform
