#include "platform/process_handle.h"

#include <cerrno>
#include <climits>

#include "platform/process_identity.h"

namespace corvane::platform {

ProcessHandle open_process_handle(ProcessEnv& env, std::uint32_t pid, Timestamp started_at,
                                  const std::optional<KernelStart>& kernel_start) {
  ProcessHandle handle;
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX)) {
    handle.error = EINVAL;
    return handle;
  }
  const auto target = static_cast<pid_t>(pid);
  std::expected<UniqueFd, int> opened = env.open_pidfd(target);
  if (!opened) {
    if (opened.error() == ESRCH) {
      handle.outcome = ProcessHandle::Outcome::Gone;
    } else {
      handle.error = opened.error();
    }
    return handle;
  }
  // The handle is open: whatever the table shows now under the PID is the process it holds, or
  // that process has ended and the PID is free (or already someone else's).
  const std::optional<ProcessEntry> entry = env.process_table().find(target);
  if (!entry || entry->zombie()) {
    handle.outcome = ProcessHandle::Outcome::Gone;
    return handle;
  }
  if (!started_as_recorded(env.process_table(), *entry, started_at, kernel_start)) {
    handle.outcome = ProcessHandle::Outcome::Other;
    return handle;
  }
  handle.outcome = ProcessHandle::Outcome::Open;
  handle.fd = std::move(*opened);
  return handle;
}

}  // namespace corvane::platform
