/*
 * Keeps file contents in a list in use order, with a hash index from path to list node, so a
 * lookup, a move to the front and a removal need no scan. The find and insert calls take the mutex
 * and leave removal to erase, which keeps list, index and byte total in step. The admits check
 * takes no lock, as it reads just the constant limits and the clock.
 */
#include "reconciler/static_server/small_file_cache.h"

#include <time.h>

namespace corvane::static_server {
namespace {

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

FileStamp FileStamp::of(const struct stat& info) {
  return {info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

bool FileStamp::operator==(const FileStamp& other) const {
  return device == other.device && inode == other.inode && size == other.size && same_time(mtime, other.mtime) &&
         same_time(ctime, other.ctime);
}

std::shared_ptr<const std::string> SmallFileCache::find(std::string_view relative, const FileStamp& stamp) {
  std::lock_guard lock(mutex_);
  auto it = index_.find(relative);
  if (it == index_.end()) return nullptr;
  if (!(it->second->stamp == stamp)) {
    erase(it->second);
    return nullptr;
  }
  // Splicing relinks the node without copying it, so the iterator held in the index stays valid.
  order_.splice(order_.begin(), order_, it->second);
  return it->second->bytes;
}

bool SmallFileCache::admits(const struct stat& info) const {
  if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > limits_.file_size) return false;
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const auto ns = [](const struct timespec& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  };
  // With a settle time of 1000 ms, a file changed at 10.2 s is admitted from 11.2 s on; a change
  // time ahead of the clock is refused.
  return ns(info.st_ctim) + limits_.settle <= ns(now);
}

void SmallFileCache::insert(std::string_view relative, const FileStamp& stamp,
                            std::shared_ptr<const std::string> bytes) {
  std::lock_guard lock(mutex_);
  // Without this removal the emplace below would find the key taken and leave the new node
  // unindexed.
  if (auto it = index_.find(relative); it != index_.end()) erase(it->second);
  // Bytes over the total bound are refused here, since the loop below would otherwise evict all
  // entries, the new one included.
  if (!bytes || bytes->size() > limits_.file_size || bytes->size() > limits_.bytes || limits_.entries == 0) return;
  bytes_ += bytes->size();
  order_.push_front({std::string(relative), stamp, std::move(bytes)});
  index_.emplace(order_.front().relative, order_.begin());
  while (order_.size() > limits_.entries || bytes_ > limits_.bytes) erase(std::prev(order_.end()));
}

void SmallFileCache::erase(Order::iterator it) {
  // The size and the path are read from the node before it is freed. The iterator comes by value
  // because callers pass the one stored in the index element that goes next.
  bytes_ -= it->bytes->size();
  index_.erase(it->relative);
  order_.erase(it);
}

std::size_t SmallFileCache::entry_count() const {
  std::lock_guard lock(mutex_);
  return order_.size();
}

std::uint64_t SmallFileCache::byte_count() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

}  // namespace corvane::static_server
