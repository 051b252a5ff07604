/*
 * Creates directories and files for their owner alone, and takes group and other rights from
 * existing ones. The mode is changed only when one of those bits is set, so a stricter mode stays
 * as it is. Failures come back as error codes made from errno.
 */
#include "util/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/unique_fd.h"

namespace corvane {
namespace {

constexpr mode_t kGroupAndOthers = 077;

std::error_code errno_code(int error) { return {error, std::generic_category()}; }

}  // namespace

std::error_code make_private_directory(const std::filesystem::path& dir) {
  std::error_code ec;
  // The root is its own parent, and a bare relative name has none.
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    std::filesystem::create_directories(dir.parent_path(), ec);
    if (ec) return ec;
  }
  if (::mkdir(dir.c_str(), 0700) == 0) return {};
  if (errno != EEXIST) return errno_code(errno);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return errno_code(errno);
  if (!S_ISDIR(st.st_mode)) return errno_code(ENOTDIR);
  // 0755 & 077 is 055, so that mode is narrowed; 0500 gives 0 and is kept.
  if ((st.st_mode & kGroupAndOthers) != 0 && ::chmod(dir.c_str(), 0700) != 0) return errno_code(errno);
  return {};
}

std::error_code make_private_file(const std::filesystem::path& file) {
  // O_NOFOLLOW makes a symbolic link fail, and O_NONBLOCK keeps a special file from holding up the
  // open until the type check refuses it.
  UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (!fd) return errno_code(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return errno_code(errno);
  if (!S_ISREG(st.st_mode)) return errno_code(EINVAL);
  // Through the descriptor, so that the mode changes on the very file that was checked.
  if ((st.st_mode & kGroupAndOthers) != 0 && ::fchmod(fd.get(), 0600) != 0) return errno_code(errno);
  return {};
}

std::error_code narrow_to_owner(const std::filesystem::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return errno == ENOENT ? std::error_code() : errno_code(errno);
  // lstat reports a symbolic link as itself, not as a regular file, so a link is left alone
  // without an error.
  if (!S_ISREG(st.st_mode) || (st.st_mode & kGroupAndOthers) == 0) return {};
  if (::chmod(file.c_str(), 0600) != 0) return errno_code(errno);
  return {};
}

}  // namespace corvane
