#include "platform/process_identity.h"

#include <climits>
#include <system_error>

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

}  // namespace

bool start_time_matches(Timestamp actual, Timestamp recorded) {
  auto difference = actual > recorded ? actual - recorded : recorded - actual;
  return difference <= kStartTimeTolerance;
}

ProcessIdentity identify_process(const ProcessEnv& env, std::uint32_t pid, const OwnIdentity& own) {
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX)) return ProcessIdentity::Gone;
  const auto target = static_cast<pid_t>(pid);
  const ProcessTable& table = env.process_table();
  std::optional<ProcessEntry> entry = table.find(target);
  if (!entry || entry->zombie()) return ProcessIdentity::Gone;
  if (entry->process_group != target) return ProcessIdentity::NotOurs;

  ProcessLinks links = table.links(target);
  if (links.working_directory || links.executable) {
    // The links are resolved paths: one that matches our directory as written matches it resolved
    // too, so the directory is resolved (a walk over its components) only when the plain test fails.
    const auto is_dir = [&](const fs::path& dir) {
      return *links.working_directory == dir || *links.working_directory == resolved(dir);
    };
    const auto lies_in = [&](const fs::path& dir) {
      return lies_below(*links.executable, dir) || lies_below(*links.executable, resolved(dir));
    };
    const bool works_here = links.working_directory && is_dir(own.service_dir);
    const bool ours = works_here || (links.executable && lies_in(own.cache_dir));
    return ours ? ProcessIdentity::Ours : ProcessIdentity::NotOurs;
  }
  if (own.started_at && start_time_matches(entry->started_at, *own.started_at)) {
    return ProcessIdentity::Ours;
  }
  return ProcessIdentity::NotOurs;
}

std::string_view to_string(ProcessIdentity identity) {
  switch (identity) {
    case ProcessIdentity::Ours:
      return "ours";
    case ProcessIdentity::NotOurs:
      return "not ours";
    case ProcessIdentity::Gone:
      return "gone";
  }
  return "gone";
}

}  // namespace corvane::platform
