/*
 * Looks up a remembered text under the lock, compares and writes outside it, then locks again to
 * store. Entries are immutable and shared, so one stays valid after it is replaced or the map is
 * cleared.
 */
#include "api/instance_texts.h"

namespace corvane::api {

namespace {

bool same(const ServiceInstance& a, const ServiceInstance& b) { return a.status == b.status && a.service == b.service; }

}  // namespace

std::expected<std::shared_ptr<const std::string>, std::string> InstanceTexts::text_of(const ServiceInstance& instance) {
  std::shared_ptr<const Entry> known;
  {
    std::lock_guard lock(mu_);
    if (auto it = entries_.find(instance.service.name); it != entries_.end()) known = it->second;
  }
  if (known && same(known->instance, instance)) return known->text;
  auto written = write_instance_json(instance);
  if (!written) return std::unexpected(std::move(written.error()));
  auto entry = std::make_shared<const Entry>(Entry{instance, std::make_shared<const std::string>(std::move(*written))});
  std::lock_guard lock(mu_);
  // Replacing a known name does not grow the map, so only a new name arriving at 4096 clears it.
  if (entries_.size() >= kMaxNames && !entries_.contains(instance.service.name)) entries_.clear();
  entries_[instance.service.name] = entry;
  return entry->text;
}

std::size_t InstanceTexts::size() {
  std::lock_guard lock(mu_);
  return entries_.size();
}

}  // namespace corvane::api
