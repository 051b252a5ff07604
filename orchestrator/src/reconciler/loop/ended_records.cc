// Reconciler::remember_end, forget_end and forget_ends_unless: the ended instances in memory and
// in their end record files.
#include "reconciler/loop/reconciler.h"
#include "reconciler/store/end_record_file.h"
#include "util/async/runtime.h"
#include "util/log.h"

namespace corvane {

// Changes the notes in memory first and then the record files, with the disk work handed to
// run_blocking and awaited. A failed write or removal is logged as a warning and not returned, so
// a caller cannot tell that memory and disk now differ.
boost::asio::awaitable<void> Reconciler::remember_end(std::string name, EndedInstance ended) const {
  notes().ended(name, ended);
  auto save = [data_dir = config().data_dir, name, ended] { return save_end_record(data_dir, name, ended); };
  auto saving = async::run_blocking(blocking(), std::move(save));
  if (Status saved = co_await std::move(saving); !saved) {
    log::warn(kReconcilerTarget, "Failed to save the end record of service '{}': {}", name, saved.error().to_string());
  }
}

boost::asio::awaitable<void> Reconciler::forget_end(std::string name) const {
  // A false return ends the call before any disk work, so a record file whose name has no entry in
  // memory is left in place.
  if (!notes().forget_end(name)) co_return;
  auto remove = [data_dir = config().data_dir, name] { return remove_end_record(data_dir, name); };
  auto removing = async::run_blocking(blocking(), std::move(remove));
  if (Status removed = co_await std::move(removing); !removed) {
    log::warn(kReconcilerTarget, "Failed to remove the end record of service '{}': {}", name,
              removed.error().to_string());
  }
}

boost::asio::awaitable<void> Reconciler::forget_ends_unless(std::function<bool(const std::string&)> keep) const {
  const std::vector<std::string> forgotten = notes().forget_ends_unless(keep);
  if (forgotten.empty()) co_return;
  // One blocking job removes all the files. Failures are collected and logged after the await, and
  // one does not stop the rest: with three names and the second failing, the third is still
  // removed and one warning follows.
  auto remove = [data_dir = config().data_dir, forgotten] {
    std::vector<std::pair<std::string, CorvaneError>> failures;
    for (const std::string& name : forgotten) {
      if (Status removed = remove_end_record(data_dir, name); !removed) failures.emplace_back(name, removed.error());
    }
    return failures;
  };
  auto removing = async::run_blocking(blocking(), std::move(remove));
  for (const auto& [name, error] : co_await std::move(removing)) {
    log::warn(kReconcilerTarget, "Failed to remove the end record of service '{}': {}", name, error.to_string());
  }
}

}  // namespace corvane
