// SharedList: what a fake saw, in order; added to from any thread, read as a copy.
#pragma once

#include <mutex>
#include <utility>
#include <vector>

namespace corvane::testing {

template <class T>
class SharedList {
 public:
  void add(T item) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
  }
  std::vector<T> items() const {
    std::lock_guard lock(mutex_);
    return items_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<T> items_;
};

}  // namespace corvane::testing
