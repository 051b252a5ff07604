// InstanceTexts: the JSON text of a ServiceInstance (write_instance_json), remembered by service
// name, so that a list polled again writes only the items that changed since.
//
// A text is reused only for an instance equal to the one it was written from; writing reads
// nothing but the instance, so the text is the same. Secrets are not redacted here: the caller
// redacts every answer (the secrets may change). Thread-safe; the lock is never held while a text
// is written. Bounded: past kMaxNames names it starts afresh.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "reconciler/records/service_status.h"

namespace corvane::api {

class InstanceTexts {
 public:
  static constexpr std::size_t kMaxNames = 4096;

  // The instance's text, or write_instance_json's error (not remembered).
  std::expected<std::shared_ptr<const std::string>, std::string> text_of(const ServiceInstance& instance);
  // How many names are remembered: at most kMaxNames.
  std::size_t size();

 private:
  struct Entry {
    ServiceInstance instance;
    std::shared_ptr<const std::string> text;
  };

  std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<const Entry>> entries_;
};

}  // namespace corvane::api
