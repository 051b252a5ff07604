// The system's process table: for each process its parent, process group, session, state letter
// and start time. ProcessTable is an interface so that callers and tests can substitute their own table;
// LinuxProcessTable reads /proc.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "util/error.h"
#include "util/time.h"
#include "util/unique_fd.h"

namespace corvane::platform {

struct ProcessEntry {
  pid_t pid = 0;
  pid_t parent_pid = 0;
  pid_t process_group = 0;
  pid_t session = 0;
  std::int64_t terminal = 0;  // the device of the controlling terminal; 0 for none
  char state = '?';           // the kernel's state letter: R, S, D, Z, T, ...
  Timestamp started_at{};
  std::uint64_t start_ticks = 0;  // the kernel's own start time: clock ticks since boot

  bool zombie() const { return state == 'Z'; }
  // Listed and not a zombie.
  bool alive() const { return !zombie(); }
};

// When the kernel says a process started: clock ticks since boot, and the boot's id (empty when
// it cannot be read). Exact and immune to steps of the wall clock: within one boot no two
// processes that share a PID also share their start ticks.
struct KernelStart {
  std::uint64_t ticks = 0;
  std::string boot_id;
  friend bool operator==(const KernelStart&, const KernelStart&) = default;
};

// Where a process works and what it runs, as its /proc links name them; nullopt where a link
// cannot be read (another user's process unless running as root, a zombie, a process that ended).
// A deleted target reads as the kernel shows it, with " (deleted)" appended.
struct ProcessLinks {
  std::optional<std::filesystem::path> working_directory;
  std::optional<std::filesystem::path> executable;
};

class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  // A fresh reading of one process; nullopt when the process is not listed (or cannot be read).
  virtual std::optional<ProcessEntry> find(pid_t pid) const = 0;
  // A fresh reading of the whole table, in the system's order. Fails only when the table itself
  // cannot be listed; processes that vanish during the scan are left out.
  virtual Result<std::vector<ProcessEntry>> scan() const = 0;
  // The part of a fresh reading of the whole table that leads its own process group (a zombie
  // too), in the system's order. This default reads the whole table with scan().
  virtual Result<std::vector<ProcessEntry>> scan_group_leaders() const;
  // A fresh reading of the process's links.
  virtual ProcessLinks links(pid_t pid) const = 0;
  // The id of the running boot; empty when it cannot be read (and in tables that do not know it).
  virtual std::string boot_id() const { return {}; }
  // The process group of `pid` now; nullopt when there is no such process (a zombie still has
  // its group). This default reads the process with find().
  virtual std::optional<pid_t> process_group(pid_t pid) const;
};

// The kernel's start of process `pid` as `table` shows it now; nullopt when it is not listed.
std::optional<KernelStart> kernel_start_of(const ProcessTable& table, pid_t pid);

class LinuxProcessTable : public ProcessTable {
 public:
  // proc_root is the mount point of procfs; tests may point it at a prepared directory.
  explicit LinuxProcessTable(std::filesystem::path proc_root = "/proc");

  // Keeps the stat file of each live process it has read open (up to kHeldStatFiles of them, on
  // procfs only) and reads it again from its start: one system call rather than an open, two reads
  // and a close. An open stat file stays bound to the process it was opened for: once that process
  // has been reaped, reading it fails (ESRCH) even when a new process has been given the PID, and
  // the PID is then looked up afresh. A zombie's file is not kept (it is about to be reaped).
  std::optional<ProcessEntry> find(pid_t pid) const override;
  // Also lets go of the stat files held for processes that the reading finds ended (not listed,
  // or zombies).
  Result<std::vector<ProcessEntry>> scan() const override;
  // On the system's own procfs, asks the kernel for each listed process's group (getpgid) and
  // reads the stat files of the group leaders alone: most processes lead no group, and a stat
  // file costs far more than the question.
  Result<std::vector<ProcessEntry>> scan_group_leaders() const override;
  // Lets go of the stat file held for `pid`, if any: its process was found gone.
  void forget(pid_t pid) const;
  ProcessLinks links(pid_t pid) const override;
  // Asks the kernel (getpgid) rather than reading the stat file, on the system's own procfs.
  std::optional<pid_t> process_group(pid_t pid) const override;
  // <proc_root>/sys/kernel/random/boot_id, read once.
  std::string boot_id() const override;

  // How many stat files find() keeps open at most; past that it lets them all go and starts over.
  static constexpr std::size_t kHeldStatFiles = 256;

 private:
  // The stat file held open for `pid`, if any.
  std::shared_ptr<const UniqueFd> held_stat(pid_t pid) const;
  // Keeps `fd`, the stat file of `pid`, open.
  void hold_stat(pid_t pid, UniqueFd fd) const;
  // Lets go of `stale` when it is still the one held for `pid`.
  void drop_stat(pid_t pid, const std::shared_ptr<const UniqueFd>& stale) const;
  // Lets go of every stat file whose process `listed` (a whole reading) shows ended.
  void drop_ended(const std::vector<ProcessEntry>& listed) const;
  // The entries of the listed processes for which `wanted(pid)` holds, in the system's order.
  Result<std::vector<ProcessEntry>> read_listed(bool (*wanted)(pid_t)) const;

  std::filesystem::path proc_root_;
  mutable std::once_flag boot_id_once_;
  mutable std::string boot_id_;
  // (shared, so that a reader keeps its descriptor open while another thread lets go of it)
  mutable std::mutex held_mu_;
  mutable std::unordered_map<pid_t, std::shared_ptr<const UniqueFd>> held_;
};

// Parses the text of /proc/PID/stat; nullopt when malformed. Start times are boot_time plus the
// starttime field in clock ticks, which start_ticks keeps as it is.
std::optional<ProcessEntry> parse_proc_stat(std::string_view text, Timestamp boot_time);

// The wall-clock time at which the system booted (now minus CLOCK_BOOTTIME).
Timestamp system_boot_time();

}  // namespace corvane::platform
