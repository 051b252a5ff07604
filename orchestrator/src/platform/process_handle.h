// A handle on one recorded process: a pidfd that becomes readable once that process has ended.
// It is opened first and checked afterwards, so that it never holds a stranger that was given
// the recorded PID again: once open, the handle pins the process it names, and that process must
// have started when the record says (platform::started_as_recorded: the kernel's start exactly
// when it was recorded, else the wall-clock start within its tolerance).
//
// Reads the process table inline (one /proc read); safe on any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/process_env.h"
#include "util/time.h"

namespace corvane::platform {

struct ProcessHandle {
  enum class Outcome {
    Open,         // `fd` holds the recorded process, alive or just ended
    Gone,         // the recorded process has ended (no such PID, a zombie, or its handle is readable)
    Other,        // the PID belongs to a process that started at another time: it is not watched
    Unavailable,  // no handle could be opened (`error`): the process cannot be watched
  };
  Outcome outcome = Outcome::Unavailable;
  UniqueFd fd;    // Open only
  int error = 0;  // Unavailable only: the error number of pidfd_open
};

// Opens and checks a handle on process `pid` recorded as started at `started_at` (and, when
// recorded, at the kernel's `kernel_start`). A PID of 0 or above 2^31-1 is Unavailable (EINVAL).
ProcessHandle open_process_handle(ProcessEnv& env, std::uint32_t pid, Timestamp started_at,
                                  const std::optional<KernelStart>& kernel_start = std::nullopt);

}  // namespace corvane::platform
