// A size-rotating log file, such as a service's stdout.log. The writer rotates at the end of the
// line that reaches the base file's size limit, so that a line stays in one file: a file ends
// with the newline of that line, at most `line_slack` bytes past the limit (a line that ends
// exactly at the limit closes the file there). Only a line that would run on further is cut: its
// file is filled to the limit plus the slack and the rest goes on in the next file. A file never
// holds more than the limit plus the slack.
//
// Rotating: the older files base.1 (the most recent) … base.N move up by one number, the base
// file becomes base.1, a new empty base file is opened, and only the `rotated_count`
// lowest-numbered older files are kept (older files that existed before the writer was opened
// count like its own). Files are never compressed; new files get `file_mode` (0666 unless told)
// less the umask, missing directories 0700. A base file found at or past the limit when the
// writer opens it is rotated before the first byte is written.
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
  // How far past the limit a file may run to end its last line whole.
  static constexpr std::uint64_t kLineSlack = 64 * 1024;

  // Creates the parent directory if missing and opens the base file for appending (creating it),
  // counting its present size. Never fails: a base file that cannot be opened leaves the writer
  // without a current file. `size_limit` must be at least 1 (0 counts as 1); a `line_slack` of 0
  // fills every file to exactly the limit, cutting the line there. New files get `file_mode` less
  // the umask.
  RotatingWriter(std::string base_path, std::uint64_t size_limit, std::uint32_t rotated_count,
                 std::uint64_t line_slack = kLineSlack, unsigned file_mode = 0666);
  ~RotatingWriter();
  RotatingWriter(const RotatingWriter&) = delete;
  RotatingWriter& operator=(const RotatingWriter&) = delete;

  // Writes the block, splitting it where a file ends (see above). Returns 0, or the errno of the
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
  std::size_t bytes_for_this_file(const char* data, std::size_t size) const;
  int rotate();
  int shift_older_files();
  int open_base();
  std::string numbered(std::uint64_t n) const;

  const std::string base_path_;
  const std::string parent_;     // the directory of the base file
  const std::string file_name_;  // the base file's name inside it
  const std::uint64_t size_limit_;
  const std::uint32_t rotated_count_;
  const std::uint64_t line_slack_;
  const unsigned file_mode_;
  int fd_ = -1;
  std::uint64_t byte_count_ = 0;
  bool line_ended_ = true;  // the last byte in the current file is a newline (or it is empty)
};

}  // namespace corvane::log_relay
