/*
 * Unpacks the package into a sibling directory, checks the result against the installed tree, then
 * exchanges the two directories. All the refusals come before the exchange, so a failed call
 * leaves at most an unpacked tree next to the package.
 */
#include "update/package_install.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>

#include "reconciler/controller/unpack.h"
#include "util/errno_text.h"

namespace corvane::desktop {

std::expected<void, std::string> install_package(const std::filesystem::path& package,
                                                 const std::filesystem::path& install_dir, std::string_view program,
                                                 const UnpackLimits& limits) {
  const auto not_placed = [](int e) { return std::unexpected("cannot put the update in place: " + errno_text(e)); };
  const std::filesystem::path staged = package.parent_path() / "tree";
  if (auto unpacked = extract_archive(package, staged, limits); !unpacked) {
    return std::unexpected("cannot unpack the update: " + unpacked.error().message);
  }
  struct stat program_stat {};
  // lstat does not follow links, so a symbolic link named `program` is refused even if it leads to
  // a regular file.
  if (::lstat((staged / program).c_str(), &program_stat) != 0 || !S_ISREG(program_stat.st_mode)) {
    return std::unexpected("the update holds no program '" + std::string(program) + "'");
  }
  // The swap replaces the whole directory: one that holds what the update does not carry (the
  // program installed among others, in a bin directory) is never the application's own tree.
  std::error_code listing;
  // Only top-level names are compared, whatever their type or content.
  for (const auto& entry : std::filesystem::directory_iterator(install_dir, listing)) {
    struct stat carried {};
    if (::lstat((staged / entry.path().filename()).c_str(), &carried) != 0) {
      return std::unexpected("cannot put the update in place: " + install_dir.string() + " holds '" +
                             entry.path().filename().string() + "', which the update does not carry");
    }
  }
  // If the directory cannot be opened, the iterator starts at its end and the loop is skipped, so
  // the failure shows up only here.
  if (listing) return not_placed(listing.value());
  struct stat installed {};
  if (::stat(install_dir.c_str(), &installed) != 0) return not_placed(errno);
  if (::chmod(staged.c_str(), installed.st_mode & 07777) != 0) return not_placed(errno);
  // The exchange needs both paths to exist; afterwards `staged` names the old tree.
  if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, install_dir.c_str(), RENAME_EXCHANGE) != 0) {
    return not_placed(errno);
  }
  return {};
}

}  // namespace corvane::desktop
