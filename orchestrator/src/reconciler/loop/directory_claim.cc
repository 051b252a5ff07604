/*
 * Runs the check under the mutex and keeps its first failure, which then answers before any newly
 * set check.
 */
#include "reconciler/loop/directory_claim.h"

namespace corvane {

void DirectoryClaim::set_check(Check check) {
  std::lock_guard lock(mu_);
  check_ = std::move(check);
}

Status DirectoryClaim::check() {
  std::lock_guard lock(mu_);
  if (lost_) return fail(*lost_);
  if (!check_) return {};
  Status held = check_();
  if (!held) lost_ = held.error();
  return held;
}

}  // namespace corvane
