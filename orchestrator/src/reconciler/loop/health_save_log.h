// What a failed save of a health record writes. A save that fails (a full disk) fails again at
// every check: it is a lasting failure (util/repeated_lines.h), WARN "Failed to save health check
// update for {name}: {error}" when it first appears and when its reason changes (the temporary
// file it names is new every time and does not count), and INFO "Saving the health check update
// for {name} no longer fails after {n} checks (last: {reason})" at the next save that succeeds.
// Thread-safe.
#pragma once

#include <string_view>

#include "util/error.h"

namespace corvane {

void note_health_save(std::string_view name, const Status& saved);

}  // namespace corvane
