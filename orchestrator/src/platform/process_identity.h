// Whether the process under a recorded PID is still the service's own, so that a stop never
// signals a stranger that was given a reused PID, and a step of the wall clock never disowns a
// service that still runs.
//
// A process is the service's own when it leads its process group and either works in the
// service's directory or runs a program from below the service's download cache. Only when
// neither link of the process can be read (another user's process, one that ends meanwhile) does
// its start time decide, against the recorded one within kStartTimeTolerance.
//
// Reads the process table inline (a few small /proc reads); safe on any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/process_env.h"
#include "util/time.h"

namespace corvane::platform {

// How far a process's start time may lie from the recorded one and still be the same process
// (the kernel's start time has clock-tick resolution; the record is taken right after spawn).
inline constexpr std::chrono::seconds kStartTimeTolerance{2};

// What a service's own process looks like.
struct OwnIdentity {
  std::filesystem::path service_dir;  // <data>/services/<name>: its working directory
  std::filesystem::path cache_dir;    // <cache>/services/<name>: where its program lies
  // The start time the marker recorded; without it, a process whose links cannot be read is
  // not ours.
  std::optional<Timestamp> started_at;
};

enum class ProcessIdentity {
  Ours,     // alive, and the service's own as above
  NotOurs,  // alive and someone else's (or not the leader of its group): never signal it
  Gone,     // not listed, or a zombie: the process has ended (members of its group may live on)
};

// Decides as the header says. A PID of 0 or above 2^31-1 is Gone.
ProcessIdentity identify_process(const ProcessEnv& env, std::uint32_t pid, const OwnIdentity& own);

// |actual - recorded| <= kStartTimeTolerance.
bool start_time_matches(Timestamp actual, Timestamp recorded);

// "ours", "not ours", "gone".
std::string_view to_string(ProcessIdentity identity);

}  // namespace corvane::platform
