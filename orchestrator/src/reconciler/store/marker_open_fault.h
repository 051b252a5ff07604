// A test's fault in the store's reads of marker files: while a MarkerOpenFault lives, every open of
// a file named instance.json through the store fails with its errno: ENOENT reads as no marker,
// whatever stands at that name (a directory there still makes the next save's rename fail);
// EACCES, EMFILE or EIO as the system can fail. Other files open as usual. One at a time.
#pragma once

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <string_view>

#include "reconciler/store/marker_file.h"

namespace corvane {

class MarkerOpenFault {
 public:
  explicit MarkerOpenFault(int error) {
    error_.store(error);
    set_marker_openat(&open);
  }
  ~MarkerOpenFault() { set_marker_openat(nullptr); }
  MarkerOpenFault(const MarkerOpenFault&) = delete;
  MarkerOpenFault& operator=(const MarkerOpenFault&) = delete;

 private:
  static int open(int at, const char* name, int flags) {
    if (std::string_view(name) == kMarkerFileName) {
      errno = error_.load();
      return -1;
    }
    return ::openat(at, name, flags);
  }
  static inline std::atomic<int> error_{0};
};

}  // namespace corvane
