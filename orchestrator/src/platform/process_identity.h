// Whether the process under a recorded PID is still the service's own, so that a stop never
// signals a stranger that was given a reused PID, and a step of the wall clock never disowns a
// service that still runs.
//
// A process is the service's own when it leads its process group and shows at least one sign of
// being the service's: it works in the service's directory or its download cache (or below
// either), it runs a program from below that cache, or it started when the marker says the
// service started: at exactly the kernel's recorded start (clock ticks since boot, in the same
// boot) when the marker has it, else within kStartTimeTolerance of the recorded wall-clock time
// (a marker written before the kernel's start was recorded). One sign suffices: the start time, which comes
// with the process's entry, is looked at first, and the process's links (its working directory and
// program) only when it does not match. So a program that changes directory and execs a system
// program stays ours by its start time, and a step of the wall clock disowns no process that works
// or runs where the service does.
//
// Reads the process table inline (a few small /proc reads); safe on any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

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
  // The start time the marker recorded; without it the start time is no sign either way.
  std::optional<Timestamp> started_at;
  // The kernel's start the marker recorded; when present it decides the start-time sign alone.
  std::optional<KernelStart> kernel_start;
};

enum class ProcessIdentity {
  Ours,     // alive, and the service's own as above
  NotOurs,  // alive and someone else's (or not the leader of its group): never signal it
  Gone,     // not listed, or a zombie: the process has ended (members of its group may live on)
};

// Decides as the header says. A PID of 0 or above 2^31-1 is Gone.
ProcessIdentity identify_process(const ProcessEnv& env, std::uint32_t pid, const OwnIdentity& own);
// The same, with the service's directories asked of `where` only when the start time does not
// decide (a live group leader that started as recorded is Ours without them). `where` gives the
// identity's directories; its start times are those given here.
ProcessIdentity identify_process(const ProcessEnv& env, std::uint32_t pid, std::optional<Timestamp> started_at,
                                 const std::optional<KernelStart>& kernel_start,
                                 const std::function<OwnIdentity()>& where);

// The processes that no marker may name but that are the service's own: they lead their own
// process group (as every service process this orchestrator starts does, and as a child that
// left for a group or a session of its own does) and work or run where the service does (its
// directory or cache, as above; own.started_at is not looked at). A session leader with a
// controlling terminal (a login shell, a terminal's shell that went to the directory) is never
// among them, nor are this process, its group and PIDs the stop guard refuses. In the table's
// order; empty when the table cannot be read. Reads the whole process table.
std::vector<std::uint32_t> find_own_processes(const ProcessEnv& env, const OwnIdentity& own);

// A process that could be some service's own as find_own_processes looks at it: alive, leading its
// own group and no terminal's session, allowed by the stop guard, with its links as read then.
struct OwnCandidate {
  std::uint32_t pid = 0;
  ProcessLinks links;
};
// find_own_processes in two halves, so that one reading of the whole table can serve the look for
// several services: every candidate of the table (nullopt when the table cannot be read), and
// those among them that work or run where `own` says (no file is read but the resolution of
// `own`'s directories; own.started_at is not looked at).
std::optional<std::vector<OwnCandidate>> read_own_candidates(const ProcessEnv& env);
std::vector<std::uint32_t> own_among(const std::vector<OwnCandidate>& candidates, const OwnIdentity& own);

// |actual - recorded| <= kStartTimeTolerance.
bool start_time_matches(Timestamp actual, Timestamp recorded);
// The same ticks, in the same boot (a boot id that one side could not read is no objection).
bool kernel_start_matches(const KernelStart& actual, const KernelStart& recorded);
// Whether `entry` started as recorded: by kernel_start_matches when `kernel_start` is given, else
// by start_time_matches against `started_at`; false when neither is given.
bool started_as_recorded(const ProcessTable& table, const ProcessEntry& entry, std::optional<Timestamp> started_at,
                         const std::optional<KernelStart>& kernel_start);

// "ours", "not ours", "gone".
std::string_view to_string(ProcessIdentity identity);

}  // namespace corvane::platform
