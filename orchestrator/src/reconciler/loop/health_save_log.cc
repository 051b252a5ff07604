/*
 * Routes each save outcome to the repeated-failure log: success closes the failure recorded under
 * a key, and an error warns only if it changed.
 */
#include "reconciler/loop/health_save_log.h"

#include <fmt/format.h>

#include "reconciler/loop/log_target.h"
#include "util/repeated_lines.h"

namespace corvane {
namespace {

constexpr std::string_view kHealthSaveFailure = "health save failed";

}  // namespace

void note_health_save(std::string_view name, const Status& saved) {
  // Both branches must share this key, or a success would not end the recorded failure.
  const log::LineKey key{name, kHealthSaveFailure};
  if (saved) {
    log::failure_ended(kReconcilerTarget, key, "checks", "Saving the health check update for {}", name);
    return;
  }
  // Compares message() but prints to_string(), so a difference only in the latter logs nothing.
  if (log::detail::failure_changed(key, saved.error().message())) {
    log::warn(kReconcilerTarget, "Failed to save health check update for {}: {}", name, saved.error().to_string());
  }
}

}  // namespace corvane
