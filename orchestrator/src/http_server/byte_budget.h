// A count of bytes held in memory on behalf of many holders (request bodies being received, answers
// being compressed), with a limit for each key (a connection) and one for all keys together.
// Holders take leases; a lease gives its bytes back when it is destroyed. Thread-safe; leases keep
// their budget alive.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace corvane::http_server {

class ByteBudget : public std::enable_shared_from_this<ByteBudget> {
 public:
  class Lease {
   public:
    Lease(std::shared_ptr<ByteBudget> budget, std::uint64_t key, std::uint64_t bytes)
        : budget_(std::move(budget)), key_(key), bytes_(bytes) {}
    ~Lease();
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    // Grows the lease to at least `bytes`; false (and unchanged) when that would pass a limit.
    bool grow_to(std::uint64_t bytes);
    std::uint64_t bytes() const { return bytes_; }

   private:
    std::shared_ptr<ByteBudget> budget_;
    std::uint64_t key_;
    std::uint64_t bytes_;
  };

  static std::shared_ptr<ByteBudget> create(std::uint64_t per_key, std::uint64_t total) {
    return std::shared_ptr<ByteBudget>(new ByteBudget(per_key, total));
  }

  // A lease of `bytes` for `key`, or nullptr when that would take the key or the whole past its limit.
  std::unique_ptr<Lease> take(std::uint64_t key, std::uint64_t bytes);

  // Bytes leased in all, and for one key.
  std::uint64_t in_use() const;
  std::uint64_t in_use(std::uint64_t key) const;

 private:
  ByteBudget(std::uint64_t per_key, std::uint64_t total) : per_key_(per_key), total_(total) {}
  bool reserve(std::uint64_t key, std::uint64_t bytes);
  void release(std::uint64_t key, std::uint64_t bytes);

  const std::uint64_t per_key_;
  const std::uint64_t total_;
  mutable std::mutex mu_;
  std::uint64_t used_ = 0;
  std::unordered_map<std::uint64_t, std::uint64_t> by_key_;  // keys holding no bytes are removed
};

}  // namespace corvane::http_server
