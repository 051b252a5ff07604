#include "platform/process_identity.h"

#include <climits>
#include <system_error>

#include "platform/stop.h"
#include "util/path_within.h"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;

// The resolved form of a directory of ours; as given when it cannot be resolved.
fs::path resolved(const fs::path& dir) {
  std::error_code ec;
  fs::path path = fs::weakly_canonical(dir, ec);
  return ec ? dir : path;
}

// The directories of an identity, each resolved (a walk over its components) at most once, when
// first asked: a scan of the whole table resolves them once, not once for every stranger.
class OwnDirs {
 public:
  explicit OwnDirs(const OwnIdentity& own) : own_(own) {}
  const OwnIdentity& own() const { return own_; }
  const fs::path& resolved_service_dir() { return resolved_once(service_dir_, own_.service_dir); }
  const fs::path& resolved_cache_dir() { return resolved_once(cache_dir_, own_.cache_dir); }

 private:
  static const fs::path& resolved_once(std::optional<fs::path>& slot, const fs::path& dir) {
    if (!slot) slot = resolved(dir);
    return *slot;
  }
  const OwnIdentity& own_;
  std::optional<fs::path> service_dir_;
  std::optional<fs::path> cache_dir_;
};

// Whether the process of `links` works in the service's directory or its cache (or below either),
// or runs a program from below that cache.
bool works_or_runs_there(const ProcessLinks& links, OwnDirs& dirs) {
  const OwnIdentity& own = dirs.own();
  // The links are resolved paths: one that matches our directory as written matches it resolved
  // too, so the directory is resolved only when the plain test fails.
  const auto at_or_below = [](const fs::path& path, const fs::path& dir) {
    return path == dir || lies_below(path, dir);
  };
  const auto in_service_dir = [&](const fs::path& path) {
    return at_or_below(path, own.service_dir) || at_or_below(path, dirs.resolved_service_dir());
  };
  const auto in_cache_dir = [&](const fs::path& path) {
    return at_or_below(path, own.cache_dir) || at_or_below(path, dirs.resolved_cache_dir());
  };
  const bool works_here =
      links.working_directory && (in_service_dir(*links.working_directory) || in_cache_dir(*links.working_directory));
  const bool runs_ours = links.executable && (lies_below(*links.executable, own.cache_dir) ||
                                              lies_below(*links.executable, dirs.resolved_cache_dir()));
  return works_here || runs_ours;
}

// Decides for the process of `entry`, as the table has just read it.
ProcessIdentity identify(const ProcessTable& table, const ProcessEntry& entry, OwnDirs& dirs) {
  const OwnIdentity& own = dirs.own();
  if (entry.zombie()) return ProcessIdentity::Gone;
  if (entry.process_group != entry.pid) return ProcessIdentity::NotOurs;

  // The start time comes with the entry: when it matches, nothing more needs reading.
  if (started_as_recorded(table, entry, own.started_at, own.kernel_start)) return ProcessIdentity::Ours;
  return works_or_runs_there(table.links(entry.pid), dirs) ? ProcessIdentity::Ours : ProcessIdentity::NotOurs;
}

// A login shell or a terminal's shell: it leads its session and has a controlling terminal. A
// service's child that left for a session of its own (setsid) has none.
bool leads_a_terminal_session(const ProcessEntry& entry) { return entry.session == entry.pid && entry.terminal != 0; }

// Where a service works, without the start times (which find_own_processes does not look at).
OwnIdentity where_only(const OwnIdentity& own) {
  OwnIdentity where = own;
  where.started_at.reset();
  where.kernel_start.reset();
  return where;
}

}  // namespace

bool start_time_matches(Timestamp actual, Timestamp recorded) {
  auto difference = actual > recorded ? actual - recorded : recorded - actual;
  return difference <= kStartTimeTolerance;
}

bool kernel_start_matches(const KernelStart& actual, const KernelStart& recorded) {
  if (actual.ticks != recorded.ticks) return false;
  return actual.boot_id.empty() || recorded.boot_id.empty() || actual.boot_id == recorded.boot_id;
}

bool started_as_recorded(const ProcessTable& table, const ProcessEntry& entry, std::optional<Timestamp> started_at,
                         const std::optional<KernelStart>& kernel_start) {
  if (kernel_start) return kernel_start_matches(KernelStart{entry.start_ticks, table.boot_id()}, *kernel_start);
  return started_at && start_time_matches(entry.started_at, *started_at);
}

ProcessIdentity identify_process(const ProcessEnv& env, std::uint32_t pid, const OwnIdentity& own) {
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX)) return ProcessIdentity::Gone;
  const ProcessTable& table = env.process_table();
  std::optional<ProcessEntry> entry = table.find(static_cast<pid_t>(pid));
  if (!entry) return ProcessIdentity::Gone;
  OwnDirs dirs(own);
  return identify(table, *entry, dirs);
}

ProcessIdentity identify_process(const ProcessEnv& env, std::uint32_t pid, std::optional<Timestamp> started_at,
                                 const std::optional<KernelStart>& kernel_start,
                                 const std::function<OwnIdentity()>& where) {
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX)) return ProcessIdentity::Gone;
  const ProcessTable& table = env.process_table();
  std::optional<ProcessEntry> entry = table.find(static_cast<pid_t>(pid));
  if (!entry) return ProcessIdentity::Gone;
  if (entry->alive() && entry->process_group == entry->pid &&
      started_as_recorded(table, *entry, started_at, kernel_start)) {
    return ProcessIdentity::Ours;
  }
  OwnIdentity own = where();
  own.started_at = started_at;
  own.kernel_start = kernel_start;
  OwnDirs dirs(own);
  return identify(table, *entry, dirs);
}

std::vector<std::uint32_t> find_own_processes(const ProcessEnv& env, const OwnIdentity& own) {
  std::optional<std::vector<OwnCandidate>> candidates = read_own_candidates(env);
  if (!candidates) return {};
  return own_among(*candidates, own);
}

std::optional<std::vector<OwnCandidate>> read_own_candidates(const ProcessEnv& env) {
  auto table = env.process_table().scan_group_leaders();
  if (!table) return std::nullopt;
  std::vector<OwnCandidate> candidates;
  for (const ProcessEntry& entry : *table) {
    const auto pid = static_cast<std::uint32_t>(entry.pid);
    if (entry.zombie() || entry.process_group != entry.pid || leads_a_terminal_session(entry) ||
        !check_pid_guard(pid)) {
      continue;
    }
    candidates.push_back(OwnCandidate{pid, env.process_table().links(entry.pid)});
  }
  return candidates;
}

std::vector<std::uint32_t> own_among(const std::vector<OwnCandidate>& candidates, const OwnIdentity& own) {
  const OwnIdentity where = where_only(own);
  OwnDirs dirs(where);
  std::vector<std::uint32_t> found;
  for (const OwnCandidate& candidate : candidates) {
    if (works_or_runs_there(candidate.links, dirs)) found.push_back(candidate.pid);
  }
  return found;
}

std::string_view to_string(ProcessIdentity identity) {
  switch (identity) {
    case ProcessIdentity::Ours: return "ours";
    case ProcessIdentity::NotOurs: return "not ours";
    case ProcessIdentity::Gone: return "gone";
  }
  return "gone";
}

}  // namespace corvane::platform
