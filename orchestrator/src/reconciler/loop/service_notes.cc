/*
 * Keeps separate notes under each service's name and lets events set or clear them. A request to
 * stop only sets a mark, the stop's own work then clears the start error and the wait, and the
 * mark stays until a run is requested or a loop starts. A step that starts a service notes the
 * moment, which is put back or erased if that start turns out not to count. Methods that touch two
 * notes do so one after the other, not as one atomic change.
 */
#include "reconciler/loop/service_notes.h"

namespace corvane {

void ServiceNotes::stop_requested(std::string name) { stopped_on_request_.insert(std::move(name)); }

void ServiceNotes::stopping(std::string_view name) {
  start_errors_.erase(name);
  waiting_.erase(name);
}

void ServiceNotes::run_requested(std::string_view name) { stopped_on_request_.erase(name); }

bool ServiceNotes::stopped_on_request(std::string_view name) const { return stopped_on_request_.contains(name); }

void ServiceNotes::start_ended(const Service& service, const CorvaneError* failure) {
  // A failure that is a wait also erases an older error: after a port conflict, a start that must
  // wait leaves no start error.
  if (failure && failure->wait() == CorvaneError::Wait::None) {
    start_errors_.set(service.name, StartError{failure->to_string(), service.calculate_runtime_hash()});
  } else {
    start_errors_.erase(service.name);
  }
}

void ServiceNotes::started(std::string_view name) { waiting_.erase(name); }

// A mismatch hides the error without erasing it, so going back to the definition that failed shows
// it again.
std::optional<std::string> ServiceNotes::start_error(std::string_view name, const Service& definition) const {
  std::optional<StartError> error = start_errors_.get(name);
  // A start error is about the definition that failed: a changed one shows nothing of it.
  if (!error || error->runtime_hash != definition.calculate_runtime_hash()) return std::nullopt;
  return std::move(error->text);
}

void ServiceNotes::step_started(std::string name, Clock::SteadyTime at) { started_by_step_.set(std::move(name), at); }

std::optional<Clock::SteadyTime> ServiceNotes::step_started_at(std::string_view name) const {
  return started_by_step_.get(name);
}

// The caller reads step_started_at before calling step_started and passes that value here. With t1
// noted before and t2 by the failed step, t1 is put back; with nothing before, t2 is erased.
void ServiceNotes::step_start_undone(std::string name, std::optional<Clock::SteadyTime> before) {
  if (before) {
    started_by_step_.set(std::move(name), *before);
  } else {
    started_by_step_.erase(name);
  }
}

void ServiceNotes::download_done(std::string_view name) { started_by_step_.erase(name); }

void ServiceNotes::waiting(std::string name, std::string why) { waiting_.set(std::move(name), std::move(why)); }

void ServiceNotes::not_waiting(std::string_view name) { waiting_.erase(name); }

std::optional<std::string> ServiceNotes::waiting_reason(std::string_view name) const { return waiting_.get(name); }

void ServiceNotes::ended(std::string name, EndedInstance end) { ended_.set(std::move(name), std::move(end)); }

std::optional<EndedInstance> ServiceNotes::end(std::string_view name) const { return ended_.get(name); }

// The end is only hidden, so it shows again once run_requested lifts the mark.
std::optional<EndedInstance> ServiceNotes::shown_end(std::string_view name) const {
  if (stopped_on_request(name)) return std::nullopt;
  return end(name);
}

// The lookup and the erase are separate operations, so the answer is exact only while the caller
// holds the service's lock.
bool ServiceNotes::forget_end(std::string_view name) {
  if (!ended_.get(name)) return false;
  ended_.erase(name);
  return true;
}

std::vector<std::string> ServiceNotes::forget_ends_unless(const std::function<bool(const std::string&)>& keep) {
  return ended_.erase_unless(keep);
}

void ServiceNotes::loop_started() { stopped_on_request_.clear(); }

// Marks of a requested stop and remembered ends outlive the loop; the marks go when the next one
// starts.
void ServiceNotes::loop_stopped() {
  start_errors_.clear();
  waiting_.clear();
}

}  // namespace corvane
