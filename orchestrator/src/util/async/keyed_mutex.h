// KeyedMutex: one AsyncMutex per name (such as a service name), made on first use and freed
// when no holder or waiter of that name is left.
//
// Locks of different names never wait for each other; locks of one name are granted first come,
// first served and are cancellation-safe like AsyncMutex. Thread-safe. The KeyedMutex must
// outlive its guards.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/async/async_mutex.h"

namespace corvane::async {

class KeyedMutex {
  struct Entry;

 public:
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept;
    Guard& operator=(Guard&& other) noexcept;
    ~Guard() { unlock(); }

    bool owns_lock() const { return owner_ != nullptr; }
    void unlock();

   private:
    friend class KeyedMutex;
    Guard(KeyedMutex* owner, std::map<std::string, Entry, std::less<>>::iterator entry, AsyncMutex::Guard lock);
    KeyedMutex* owner_ = nullptr;
    std::map<std::string, Entry, std::less<>>::iterator entry_;
    AsyncMutex::Guard lock_;
  };

  KeyedMutex() = default;
  KeyedMutex(const KeyedMutex&) = delete;
  KeyedMutex& operator=(const KeyedMutex&) = delete;

  // Waits for the lock of `name`. Throws boost::system::system_error (operation_aborted) when
  // cancelled.
  boost::asio::awaitable<Guard> lock(std::string name);
  // The lock of `name` when nobody holds or waits for it; never waits.
  std::optional<Guard> try_lock(const std::string& name);
  // Names with a holder or a waiter now.
  std::size_t size() const;
  // Those names, in order.
  std::vector<std::string> names() const;

 private:
  using Iterator = std::map<std::string, Entry, std::less<>>::iterator;
  Iterator enter(const std::string& name);
  void leave(Iterator entry);

  mutable std::mutex mu_;
  std::map<std::string, Entry, std::less<>> entries_;
};

struct KeyedMutex::Entry {
  AsyncMutex mutex;
  std::size_t users = 0;  // holder and waiters
};

}  // namespace corvane::async
