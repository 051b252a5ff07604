/*
 * Stores, removes and reloads one small JSON record per service, holding no state between calls.
 * Each operation walks down by descriptor, from the services directory to the service's own and
 * then to the record, so a path swapped midway cannot redirect it. Saving serializes first, clears
 * a directory standing in the way, installs the file and syncs the directory. Loading tells a
 * record that could not be read, which stays, from one that is unusable, which is deleted with the
 * same helper that removal uses.
 */
#include "reconciler/store/end_record_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <expected>

#include "reconciler/store/marker_file.h"
#include "util/errno_text.h"
#include "util/log.h"
#include "util/path_name.h"
#include "util/utf8.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kEndRecordTarget = "corvane::reconciler::store";

// `text` is the whole file only when `error` is 0 and `too_large` is false; otherwise it may hold
// just the part read so far.
struct RecordText {
  std::string text;
  int error = 0;  // an errno: the file could not be read (ENOENT: there is none; EISDIR: a directory)
  bool too_large = false;
};

// Removes what stands at the record's name in `dir_fd`: the file, or a directory with all it holds
// (no record, and no record could be renamed onto it). Reached through the descriptor, so no link
// is followed on the way. 0, also when there is nothing, or the errno.
int remove_record_at(int dir_fd) {
  if (::unlinkat(dir_fd, kEndRecordFileName, 0) == 0 || errno == ENOENT) return 0;
  // Unlinking a directory without AT_REMOVEDIR gives EISDIR on Linux and EPERM under POSIX. EPERM
  // can also mean a protected file; remove_all then fails too and its error is returned.
  if (errno != EISDIR && errno != EPERM) return errno;
  std::error_code ec;
  // remove_all takes only a path, and /proc/self/fd/<n> names the directory already open, even if
  // it has been renamed since.
  fs::remove_all(fs::path("/proc/self/fd") / std::to_string(dir_fd) / kEndRecordFileName, ec);
  return ec ? ec.value() : 0;
}

// The text of the record file in `dir_fd` (a link is not followed).
RecordText read_record(int dir_fd) {
  RecordText out;
  // O_NONBLOCK keeps a FIFO at this name from blocking the open until a writer comes; the file
  // type check below then turns it away. A link fails with ELOOP.
  UniqueFd fd(::openat(dir_fd, kEndRecordFileName, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  if (!fd) {
    out.error = errno;
    return out;
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) {
    out.error = errno;
    return out;
  }
  if (!S_ISREG(st.st_mode)) {
    // The two values lead load_end_records different ways: EISDIR has the entry removed, EINVAL (a
    // FIFO or device, say) leaves it in place.
    out.error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return out;
  }
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out.error = errno;
      return out;
    }
    if (n == 0) return out;
    // Checked before appending, so the text never exceeds the limit: eight full reads of 8192 make
    // exactly 65536 and pass, and one more byte sets `too_large`.
    if (out.text.size() + static_cast<std::size_t>(n) > kMaxEndRecordSize) {
      out.too_large = true;
      return out;
    }
    out.text.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

Status save_end_record(const fs::path& data_dir, std::string_view name, const EndedInstance& ended) {
  if (!is_plain_path_component(name)) {
    return fail(CorvaneError::service(std::string(name), "Invalid service name: not a single plain path component"));
  }
  // Done before the disk is touched, so a record that cannot be serialized leaves the previous one
  // as it was.
  auto text = write_end_record_json(name, ended);
  if (!text) return fail(CorvaneError::serialization("Failed to serialize end record: " + text.error()));
  const fs::path services_dir = data_dir / "services";
  const fs::path dir = services_dir / std::string(name);
  auto services = open_directory(AT_FDCWD, services_dir.c_str());
  if (!services) {
    return fail(
        CorvaneError::file_system(dir, "Failed to create service directory: " + errno_description(services.error())));
  }
  auto dir_fd = open_service_directory(services->get(), std::string(name), dir);
  if (!dir_fd) return fail(std::move(dir_fd.error()));
  struct stat st;
  // Looks at the entry itself, not a link's target. If the call fails, as when there is no record
  // yet, the install goes ahead.
  if (::fstatat(dir_fd->get(), kEndRecordFileName, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
    if (const int error = remove_record_at(dir_fd->get()); error != 0) {
      return fail(CorvaneError::file_system(dir / kEndRecordFileName,
                                            "Failed to replace a directory: " + errno_description(error)));
    }
  }
  if (Status installed = install_file(dir_fd->get(), dir, kEndRecordFileName, *text); !installed) return installed;
  // The rename may not survive a power loss until the directory is synced. An error here comes
  // with the new record already in place.
  return sync_directory(dir_fd->get(), dir, "service");
}

Status remove_end_record(const fs::path& data_dir, std::string_view name) {
  // save_end_record refuses such a name, so there is nothing to delete and this counts as success.
  if (!is_plain_path_component(name)) return {};
  const fs::path dir = data_dir / "services" / std::string(name);
  const auto failed = [&](int error) {
    return fail(CorvaneError::file_system(dir / kEndRecordFileName,
                                          "Failed to delete end record: " + errno_description(error)));
  };
  auto services = open_directory(AT_FDCWD, (data_dir / "services").c_str());
  if (!services) return services.error() == ENOENT ? Status{} : failed(services.error());
  auto dir_fd = open_directory(services->get(), std::string(name).c_str());
  if (!dir_fd) return dir_fd.error() == ENOENT ? Status{} : failed(dir_fd.error());
  if (const int error = remove_record_at(dir_fd->get()); error != 0) return failed(error);
  return sync_directory(dir_fd->get(), dir, "service");
}

std::map<std::string, EndedInstance> load_end_records(const fs::path& data_dir) {
  std::map<std::string, EndedInstance> records;
  auto services = open_directory(AT_FDCWD, (data_dir / "services").c_str());
  if (!services) return records;
  // closedir closes the descriptor given to fdopendir, so the listing gets a duplicate and
  // `services` stays usable for opening each entry.
  UniqueFd listing(::dup(services->get()));
  DIR* d = listing ? ::fdopendir(listing.get()) : nullptr;
  if (d == nullptr) return records;
  // The stream owns the descriptor only once fdopendir has succeeded; before that, an early return
  // lets `listing` close it.
  listing.release();
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (!is_plain_path_component(name)) continue;
    auto dir_fd = open_directory(services->get(), name.c_str());
    if (!dir_fd) continue;
    const RecordText read = read_record(dir_fd->get());
    // A service without an end record is an ordinary case and is not logged.
    if (read.error == ENOENT) continue;
    const fs::path path = data_dir / "services" / name / kEndRecordFileName;
    if (read.error != 0 && read.error != EISDIR) {
      log::warn(kEndRecordTarget, "Cannot read the end record of service '{}': {}", name, errno_text(read.error));
      continue;
    }
    // The size is tested before parsing because an oversized file's text is cut short.
    std::expected<EndedInstance, std::string> ended =
        read.error == EISDIR ? std::unexpected(std::string("a directory stands at its name"))
        : read.too_large     ? std::unexpected(std::string("file is too large"))
                             : read_end_record_json(read.text, name);
    if (!ended) {
      log::warn(kEndRecordTarget, "Cannot read the end record of service '{}': {} ({}); removing it", name,
                ended.error(), utf8_lossy(path.native()));
      remove_record_at(dir_fd->get());
      continue;
    }
    records.emplace(name, std::move(*ended));
  }
  ::closedir(d);
  return records;
}

}  // namespace corvane
