/*
 * Replaces a registration file in place: makes the directories, truncates and writes the file,
 * sets its mode, closes it. Each step reports its own failure, and one after the opening can leave
 * the file incomplete.
 */
#include "service/service_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <fmt/format.h>
#include <system_error>

#include "util/errno_text.h"
#include "util/unique_fd.h"

namespace corvane::desktop {

std::expected<void, std::string> write_service_file(const std::filesystem::path& file, std::string_view contents) {
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  if (error) {
    return std::unexpected(fmt::format("Cannot create directory {}: {}", file.parent_path().native(), error.message()));
  }
  auto failed = [&](int number) {
    return std::unexpected(fmt::format("Cannot write {}: {}", file.native(), errno_description(number)));
  };
  // O_NOFOLLOW makes the opening fail when the file itself is a symbolic link.
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd) return failed(errno);
  for (std::size_t done = 0; done < contents.size();) {
    const ssize_t n = ::write(fd.get(), contents.data() + done, contents.size() - done);
    // A signal before any byte was written is no failure; a short write goes on from `done`.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(errno);
    done += static_cast<std::size_t>(n);
  }
  // The mode given to open is cut by the creation mask and has no effect on a file that already
  // existed.
  if (::fchmod(fd.get(), 0644) != 0) return failed(errno);
  // Some file systems report a failed write only at the close.
  if (const int closed = fd.close(); closed != 0) return failed(closed);
  return {};
}

}  // namespace corvane::desktop
