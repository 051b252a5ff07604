#include "reconciler/controller/unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "reconciler/controller/temp_name.h"
#include "reconciler/controller/tree_writer.h"
#include "util/errno_text.h"
#include "util/utf8.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using Outcome = std::expected<void, std::string>;

// What one unpacking counts and learns on the way.
struct Run {
  UnpackBudget budget;
  bool corrupt = false;        // the reader found bytes it cannot read as the archive's format
  bool space_or_size = false;  // past the budget, or a write found the disk or the quota full
};

// A failed write of `name`: its text, noted as a failure for space when the disk or quota is full.
std::string write_failure(Run& run, const std::string& name) {
  const int error = errno;
  if (error == ENOSPC || error == EDQUOT) run.space_or_size = true;
  return "cannot write '" + name + "': " + errno_description(error);
}

constexpr std::string_view kStagingPrefix = ".staging-";
constexpr std::string_view kStagingSuffix = ".tmp";
constexpr size_t kReadBlock = 64 * 1024;

struct ReaderFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<archive, ReaderFree>;

std::string reader_error(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unknown archive error";
}

// The reader's failure, noted as corrupt data unless the reader merely lacks a feature (an
// unsupported method or encryption): such an archive stays as it is, fetched again or not.
std::string read_failure(archive* a, Run& run) {
  std::string text = reader_error(a);
  if (text.find("nsupported") == std::string::npos) run.corrupt = true;
  return text;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A name or link target of an entry. libarchive decodes names of known charset (zip's UTF-8 flag,
// pax) into wide text whatever the process's locale; other names are taken as their raw bytes.
std::optional<std::string> entry_text(const wchar_t* wide, const char* raw) {
  if (wide != nullptr) {
    std::string out;
    for (; *wide != 0; ++wide) append_utf8(out, static_cast<char32_t>(*wide));
    return out;
  }
  if (raw != nullptr) return std::string(raw);
  return std::nullopt;
}

std::string entry_name(archive_entry* entry) {
  return entry_text(archive_entry_pathname_w(entry), archive_entry_pathname(entry)).value_or("");
}

timespec entry_mtime(archive_entry* entry) {
  timespec t{archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)};
  if (t.tv_sec == 0 && t.tv_nsec == 0) t.tv_sec = 1;
  return t;
}

bool write_at(int fd, const char* data, size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

// Grows the file's length from `end` to `new_end` in the budget; the budget's error once it is spent.
Outcome extend(Run& run, off_t& end, off_t new_end) {
  if (new_end <= end) return {};
  auto over = run.budget.add(static_cast<std::uint64_t>(new_end - end));
  end = new_end;
  if (over) {
    run.space_or_size = true;
    return std::unexpected(*over);
  }
  return {};
}

// Copies the current entry's data into `fd`, keeping holes, and sets the file's final length. Every
// byte of that length counts against the budget before it is written.
Outcome copy_data(archive* a, Run& run, int fd, archive_entry* entry, const std::string& name) {
  off_t end = 0;
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int rc = archive_read_data_block(a, &block, &size, &offset);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) return std::unexpected(name + ": " + read_failure(a, run));
    if (offset < 0) return std::unexpected(name + ": negative data offset");
    if (auto within = extend(run, end, offset + static_cast<off_t>(size)); !within) return within;
    if (!write_at(fd, static_cast<const char*>(block), size, offset)) return std::unexpected(write_failure(run, name));
  }
  if (archive_entry_size_is_set(entry)) {
    if (auto within = extend(run, end, archive_entry_size(entry)); !within) return within;
  }
  if (::ftruncate(fd, end) != 0) return std::unexpected(write_failure(run, name));
  return {};
}

// Reads entries one by one and hands each to `place`; `first_header_error` names a failure to read
// the first header (for zip: its central directory).
template <class Place>
Outcome for_each_entry(archive* a, Run& run, Place place, std::string* first_header_error) {
  bool first = true;
  for (;;) {
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(a, &entry);
    if (rc == ARCHIVE_EOF) return {};
    if (rc < ARCHIVE_WARN) {
      const std::string error = read_failure(a, run);
      if (first && first_header_error != nullptr) *first_header_error = error;
      return std::unexpected(error);
    }
    first = false;
    if (auto placed = place(entry); !placed) return placed;
  }
}

// The placement rules of tar archives (plain or gzip-compressed).
class TarPlacer {
 public:
  TarPlacer(archive* a, Run& run, TreeWriter& tree) : a_(a), run_(run), tree_(tree) {}

  Outcome place(archive_entry* entry) {
    const std::string name = entry_name(entry);
    const auto path = tar_entry_components(name);
    if (!path) return {};  // a ".." component or an empty path: skipped
    if (const auto target = entry_text(archive_entry_hardlink_w(entry), archive_entry_hardlink(entry))) {
      const auto target_path = tar_entry_components(*target);
      if (!target_path) return std::unexpected("hard link '" + name + "' points outside the destination: " + *target);
      return tree_.hard_link(*path, *target_path);
    }
    switch (archive_entry_filetype(entry)) {
      case AE_IFDIR: directories_.emplace_back(*path, archive_entry_perm(entry) & 0777); return {};
      case AE_IFLNK: {
        const auto target = entry_text(archive_entry_symlink_w(entry), archive_entry_symlink(entry));
        return tree_.symlink(*path, target.value_or(""), TreeWriter::Existing::Replace, entry_mtime(entry));
      }
      default: return write_file(entry, *path, name);
    }
  }

  // Checks the links, then makes the directories deepest first and gives them their modes, with
  // owner read, write and search added: a tree its owner cannot enter could not be removed.
  Outcome finish() {
    if (auto links = tree_.check_links(); !links) return links;
    std::sort(directories_.begin(), directories_.end(),
              [](const auto& x, const auto& y) { return join_components(x.first) > join_components(y.first); });
    for (const auto& [path, mode] : directories_) {
      auto dir = tree_.directory(path);
      if (!dir) return std::unexpected(dir.error());
      if (::fchmod(dir->get(), mode | S_IRWXU) != 0) {
        return std::unexpected("cannot set the mode of '" + join_components(path) + "': " + errno_description(errno));
      }
    }
    return {};
  }

 private:
  Outcome write_file(archive_entry* entry, const PathComponents& path, const std::string& name) {
    auto fd = tree_.create_file(path, TreeWriter::Existing::Replace);
    if (!fd) return std::unexpected(fd.error());
    if (auto copied = copy_data(a_, run_, fd->get(), entry, name); !copied) return copied;
    if (::fchmod(fd->get(), archive_entry_perm(entry) & 0777) != 0) {
      return std::unexpected("cannot set the mode of '" + name + "': " + errno_description(errno));
    }
    const timespec mtime = entry_mtime(entry);
    const timespec times[2] = {mtime, mtime};
    ::futimens(fd->get(), times);
    return {};
  }

  archive* a_;
  Run& run_;
  TreeWriter& tree_;
  std::vector<std::pair<PathComponents, mode_t>> directories_;
};

// The placement rules of zip archives.
class ZipPlacer {
 public:
  ZipPlacer(archive* a, Run& run, TreeWriter& tree) : a_(a), run_(run), tree_(tree) {}

  Outcome place(archive_entry* entry) {
    const std::string name = entry_name(entry);
    if (archive_entry_is_encrypted(entry)) return std::unexpected("entry '" + name + "' is encrypted");
    auto path = zip_entry_components(name);
    if (!path) return std::unexpected(path.error());
    if (name.ends_with("/") || name.ends_with("\\") || archive_entry_filetype(entry) == AE_IFDIR) {
      auto dir = tree_.directory(*path);
      if (!dir) return std::unexpected(dir.error());
      return {};
    }
    if (archive_entry_filetype(entry) == AE_IFLNK) {
      const std::string target = entry_text(archive_entry_symlink_w(entry), archive_entry_symlink(entry)).value_or("");
      if (utf8_lossy(target) != target)
        return std::unexpected("symbolic link '" + name + "' has a target that is not UTF-8");
      return tree_.symlink(*path, target, TreeWriter::Existing::Truncate, std::nullopt);
    }
    auto fd = tree_.create_file(*path, TreeWriter::Existing::Truncate);
    if (!fd) return std::unexpected(fd.error());
    if (auto copied = copy_data(a_, run_, fd->get(), entry, name); !copied) {
      return std::unexpected(method_error(copied.error(), name));
    }
    const mode_t mode = archive_entry_perm(entry) & 0777;
    if (mode != 0) modes_.emplace_back(std::move(*path), mode);
    return {};
  }

  // Checks the links, then applies the remembered modes, deepest paths first.
  Outcome finish() {
    if (auto links = tree_.check_links(); !links) return links;
    std::sort(modes_.begin(), modes_.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
    for (const auto& [path, mode] : modes_) {
      if (auto set = tree_.set_file_mode(path, mode); !set) return set;
    }
    return {};
  }

 private:
  // libarchive has no Deflate64 decoder; say so plainly.
  static std::string method_error(const std::string& error, const std::string& name) {
    if (error.find("deflation-64-bit") != std::string::npos) {
      return "entry '" + name + "' uses Deflate64 compression, which is not supported";
    }
    return error;
  }

  archive* a_;
  Run& run_;
  TreeWriter& tree_;
  std::vector<std::pair<PathComponents, mode_t>> modes_;
};

// libarchive converts entry names to the thread's locale charset; under the "C" locale a UTF-8 name
// of a zip entry cannot be converted and comes out empty. While it lives, this object switches the
// calling thread (only it) to C.UTF-8, so that names keep their bytes.
class Utf8ThreadLocale {
 public:
  Utf8ThreadLocale() : locale_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr))) {
    if (locale_ != static_cast<locale_t>(nullptr)) previous_ = ::uselocale(locale_);
  }
  ~Utf8ThreadLocale() {
    if (locale_ == static_cast<locale_t>(nullptr)) return;
    ::uselocale(previous_);
    ::freelocale(locale_);
  }
  Utf8ThreadLocale(const Utf8ThreadLocale&) = delete;
  Utf8ThreadLocale& operator=(const Utf8ThreadLocale&) = delete;

 private:
  locale_t locale_;
  locale_t previous_ = static_cast<locale_t>(nullptr);
};

Reader new_reader(ArchiveFormat format) {
  Reader a(archive_read_new());
  if (!a) return a;
  switch (format) {
    case ArchiveFormat::TarGz:
      archive_read_support_filter_gzip(a.get());
      archive_read_support_format_tar(a.get());
      break;
    case ArchiveFormat::Tar: archive_read_support_format_tar(a.get()); break;
    case ArchiveFormat::Zip: archive_read_support_format_zip_seekable(a.get()); break;
  }
  return a;
}

template <class Placer>
Outcome run_placer(archive* a, Run& run, TreeWriter& tree, std::string* first_header_error) {
  Placer placer(a, run, tree);
  auto place = [&](archive_entry* e) { return placer.place(e); };
  if (auto read = for_each_entry(a, run, place, first_header_error); !read) return read;
  return placer.finish();
}

Outcome unpack_tar(int fd, Run& run, TreeWriter& tree, ArchiveFormat format) {
  const std::string prefix = format == ArchiveFormat::TarGz ? "Failed to extract tar.gz: " : "Failed to extract tar: ";
  Reader a = new_reader(format);
  if (!a) return std::unexpected(prefix + "out of memory");
  if (archive_read_open_fd(a.get(), fd, kReadBlock) != ARCHIVE_OK) {
    return std::unexpected(prefix + read_failure(a.get(), run));
  }
  if (format == ArchiveFormat::TarGz && archive_filter_code(a.get(), 0) != ARCHIVE_FILTER_GZIP) {
    run.corrupt = true;
    return std::unexpected(prefix + "not in gzip format");
  }
  auto done = run_placer<TarPlacer>(a.get(), run, tree, nullptr);
  if (!done) return std::unexpected(prefix + done.error());
  return {};
}

// libarchive's zip reader does not recognise a zip without entries (only an end record).
bool is_empty_zip(int fd) {
  unsigned char head[22];
  if (::pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) return false;
  return std::memcmp(head, "PK\x05\x06", 4) == 0 && head[8] == 0 && head[9] == 0 && head[10] == 0 && head[11] == 0;
}

Outcome unpack_zip(int fd, Run& run, TreeWriter& tree) {
  if (is_empty_zip(fd)) return {};
  Reader a = new_reader(ArchiveFormat::Zip);
  if (!a) return std::unexpected("Failed to open zip: out of memory");
  if (archive_read_open_fd(a.get(), fd, kReadBlock) != ARCHIVE_OK) {
    return std::unexpected("Failed to open zip: " + read_failure(a.get(), run));
  }
  std::string directory_error;
  auto done = run_placer<ZipPlacer>(a.get(), run, tree, &directory_error);
  if (!directory_error.empty()) return std::unexpected("Failed to open zip: " + directory_error);
  if (!done) return std::unexpected("Failed to extract zip: " + done.error());
  return {};
}

Outcome unpack_into(const fs::path& archive_path, const fs::path& staging, const UnpackLimits& limits,
                    ExtractError& failure) {
  UniqueFd fd(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(std::string("Failed to open archive: ") + errno_description(errno));
  const std::string file_name = utf8_lossy(archive_path.filename().native());
  const auto format = archive_format_for(file_name);
  if (!format) return std::unexpected("Unsupported archive format: " + file_name);
  struct stat info;
  if (::fstat(fd.get(), &info) != 0)
    return std::unexpected(std::string("Failed to open archive: ") + errno_description(errno));
  auto tree = TreeWriter::open(staging);
  if (!tree) return std::unexpected("Failed to create extraction directory: " + tree.error());
  Run run{UnpackBudget(limits, static_cast<std::uint64_t>(info.st_size))};
  Outcome done =
      *format == ArchiveFormat::Zip ? unpack_zip(fd.get(), run, *tree) : unpack_tar(fd.get(), run, *tree, *format);
  failure.corrupt = !done && run.corrupt;
  failure.space_or_size = !done && run.space_or_size;
  return done;
}

std::expected<fs::path, std::string> make_staging(const fs::path& destination) {
  const fs::path parent = destination.parent_path().empty() ? fs::path(".") : destination.parent_path();
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return std::unexpected("Failed to create extraction directory: " + ec.message());
  for (int attempt = 0; attempt < 8; ++attempt) {
    fs::path staging = parent / temp_name(kStagingPrefix, kStagingSuffix);
    if (::mkdir(staging.c_str(), 0777) == 0) return staging;
    if (errno != EEXIST) break;
  }
  return std::unexpected(std::string("Failed to create extraction directory: ") + errno_description(errno));
}

}  // namespace

void remove_tree(const fs::path& root) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(root, ec))) {
    fs::remove(root, ec);
    return;
  }
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::remove_all(root, ec);
}

std::optional<ArchiveFormat> archive_format_for(std::string_view file_name) {
  if (file_name.ends_with(".tar.gz") || file_name.ends_with(".tgz")) return ArchiveFormat::TarGz;
  if (file_name.ends_with(".tar")) return ArchiveFormat::Tar;
  if (file_name.ends_with(".zip")) return ArchiveFormat::Zip;
  return std::nullopt;
}

std::expected<void, ExtractError> extract_archive(const fs::path& archive, const fs::path& destination,
                                                  const UnpackLimits& limits) {
  const Utf8ThreadLocale utf8_names;
  auto staging = make_staging(destination);
  if (!staging) return std::unexpected(ExtractError{staging.error()});
  ExtractError failure;
  Outcome result = unpack_into(archive, *staging, limits, failure);
  if (result && ::renameat2(AT_FDCWD, staging->c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) != 0) {
    result = std::unexpected(std::string("Failed to create extraction directory: ") + errno_description(errno));
  }
  if (result) return {};
  remove_tree(*staging);
  failure.message = result.error();
  return std::unexpected(std::move(failure));
}

bool is_staging_name(std::string_view file_name) { return is_temp_name(file_name, kStagingPrefix, kStagingSuffix); }

}  // namespace corvane
