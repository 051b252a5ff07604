// What a child is set up with before its program runs: one plan, carried out either by posix_spawn
// or by a held child after its fork (spawn.cc, held_spawn.cc). Internal to the spawn layer.
#pragma once

#include <signal.h>

#include <string>
#include <vector>

#include "platform/spawn.h"
#include "util/error.h"
#include "util/unique_fd.h"

namespace corvane::platform::detail {

// One descriptor of the child: `target` becomes a copy of `source`, or /dev/null opened with
// `open_flags` when source is -1. Carried out in order.
struct FdAction {
  int target = -1;
  int source = -1;
  int open_flags = 0;
};

struct ChildPlan {
  std::vector<FdAction> fds;
  int first_free = 3;  // every descriptor from here up is closed in the child
  const char* working_directory = nullptr;
  bool new_process_group = true;
  const char* program = nullptr;
  bool search_path = false;
  char** argv = nullptr;
  char** envp = nullptr;
};

CorvaneError errno_error(std::string what, int error_number);

// Forks a child that carries out `plan`, waits on `hold_end` (a socket, at or above
// plan.first_free) for the release and then runs the program; see spawn.h. Gives the PID.
Result<pid_t> fork_held(const ChildPlan& plan, int hold_end);

}  // namespace corvane::platform::detail
