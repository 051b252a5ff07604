// Platform resolution: Manifest::resolve and Service::resolve.
#include "manifest/manifest.h"
#include "util/title_case.h"

namespace corvane {

namespace {

// The variant for the platform: the key "os-arch", else the key "os"; no other key is tried.
const ServiceVariant* choose_variant(const std::map<std::string, ServiceVariant>& variants, const Platform& platform) {
  if (auto it = variants.find(platform.as_string()); it != variants.end()) return &it->second;
  if (auto it = variants.find(platform.os); it != variants.end()) return &it->second;
  return nullptr;
}

// Replaces the whole value and never merges: a variant's `resources` holding just a memory size
// drops the base's cpu.
template <class T>
void take(T& field, const std::optional<T>& from) {
  if (from) field = *from;
}

}  // namespace

Result<Service> Service::resolve(const Platform& platform) const {
  Service out = *this;
  if (!variants) return out;
  if (const ServiceVariant* chosen = choose_variant(*variants, platform)) {
    take(out.source, chosen->source);
    take(out.resources, chosen->resources);
    take(out.health_check, chosen->health_check);
    take(out.restart, chosen->restart);
    take(out.config, chosen->config);
  }
  // Also reached when no key matched, so a resolved service has no variants left and resolves to
  // itself.
  out.variants.reset();
  return out;
}

Status Manifest::resolve(const Platform& platform) {
  for (auto& [key, service] : services) {
    // Done before resolving, since the resolved copy carries both texts and a variant holds
    // neither. Only an empty text is filled: the key `web-ui` gives the label `Web Ui`, while a
    // label of one space stays.
    if (service.name.empty()) service.name = key;
    if (service.label.empty()) service.label = title_case(key);
    auto resolved = service.resolve(platform);
    if (!resolved) return fail(std::move(resolved.error()));
    service = std::move(*resolved);
  }
  return {};
}

}  // namespace corvane
