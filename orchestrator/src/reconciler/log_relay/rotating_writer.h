// A size-rotating log file, such as a service's stdout.log. The writer fills the base file to
// exactly its size limit, then rotates: the older files base.1 (the most recent) … base.N move up
// by one number, the base file becomes base.1, a new empty base file is opened, and only the
// `rotated_count` lowest-numbered older files are kept (older files that existed before the writer
// was opened count like its own). Files are never compressed; new files get `file_mode` (0666 unless
// told) less the umask, missing directories 0700.
//
// Errors are errno values (0 for success): this code runs inside the log relay, which links
// nothing but the C and C++ runtime libraries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace corvane::log_relay {

class RotatingWriter {
 public:
  // Creates the parent directory if missing and opens the base file for appending (creating it),
  // counting its present size. Never fails: a base file that cannot be opened leaves the writer
  // without a current file. `size_limit` must be at least 1 (0 counts as 1).
  RotatingWriter(std::string base_path, std::uint64_t size_limit, std::uint32_t rotated_count,
                 unsigned file_mode = 0666);
  ~RotatingWriter();
  RotatingWriter(const RotatingWriter&) = delete;
  RotatingWriter& operator=(const RotatingWriter&) = delete;

  // Writes the block, splitting it where a file reaches the limit. Returns 0, or the errno of the
  // first failed file write, open or rotation. A failed file write drops the rest of the block
  // (it is not counted), as does a rotation that leaves the writer without a file. Without a
  // current file every write first tries again to open the base file (a full one is rotated), so
  // writing resumes with the first block after space or the directory is back; a block that
  // finds no file is dropped, not counted.
  int write(const char* data, std::size_t size);

  bool has_file() const { return fd_ >= 0; }
  std::uint64_t byte_count() const { return byte_count_; }
  const std::string& base_path() const { return base_path_; }

 private:
  int append(const char* data, std::size_t size);
  int rotate();
  int shift_older_files();
  int open_base();
  std::string numbered(std::uint64_t n) const;

  const std::string base_path_;
  const std::string parent_;     // the directory of the base file
  const std::string file_name_;  // the base file's name inside it
  const std::uint64_t size_limit_;
  const std::uint32_t rotated_count_;
  const unsigned file_mode_;
  int fd_ = -1;
  std::uint64_t byte_count_ = 0;
};

}  // namespace corvane::log_relay
