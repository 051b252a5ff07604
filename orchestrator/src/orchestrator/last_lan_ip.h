// LastLanIp: the LAN IP address that the orchestrator last rendered manifests with, shared by the
// manifest intake (which fills it once, from its first successful pipeline) and the LAN IP monitor
// (which compares with it). Thread-safe; never held across a wait.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace corvane {

class LastLanIp {
 public:
  std::optional<std::string> get() const {
    std::lock_guard lock(mu_);
    return value_;
  }
  // Records `current` when none is recorded yet.
  void seed(const std::string& current) {
    std::lock_guard lock(mu_);
    if (!value_) value_ = current;
  }
  // Records `current` when it differs from what is recorded (or nothing is); gives the previous
  // value then, and nullopt when nothing changed.
  std::optional<std::optional<std::string>> change_to(const std::string& current) {
    std::lock_guard lock(mu_);
    if (value_ == current) return std::nullopt;
    return std::optional<std::optional<std::string>>(std::exchange(value_, current));
  }

 private:
  mutable std::mutex mu_;
  std::optional<std::string> value_;
};

}  // namespace corvane
