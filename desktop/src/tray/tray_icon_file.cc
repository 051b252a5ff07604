/*
 * Encodes the image to PNG in memory and then writes the bytes to disk. The directory is prepared
 * first and the file is opened last, so an image that cannot be encoded leaves an existing icon
 * untouched. The helpers return bare reasons, to which write_tray_icon adds the path.
 */
#include "tray/tray_icon_file.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "util/errno_text.h"
#include "util/private_files.h"
#include "util/unique_fd.h"

namespace corvane::desktop {

namespace {

// The PNG bytes of `image`, or libpng's message.
std::expected<std::vector<unsigned char>, std::string> encode_png(const RgbaImage& image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_RGBA;
  // libpng is not told the buffer's length, so a short one would be read past its end. A 2 by 2
  // image needs 16 bytes.
  if (image.rgba.size() != PNG_IMAGE_SIZE(png)) return std::unexpected(std::string("the image has the wrong size"));
  png_alloc_size_t size = 0;
  // With a null buffer libpng only reports the size needed; the second call does the writing.
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.rgba.data(), 0, nullptr)) {
    return std::unexpected(std::string(png.message));
  }
  std::vector<unsigned char> bytes(size);
  if (!png_image_write_to_memory(&png, bytes.data(), &size, 0, image.rgba.data(), 0, nullptr)) {
    return std::unexpected(std::string(png.message));
  }
  bytes.resize(size);
  return bytes;
}

// Returns an empty string on success, otherwise the reason.
std::string write_all(const std::filesystem::path& file, const std::vector<unsigned char>& bytes) {
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return errno_description(errno);
  // The mode given to open() applies only to a newly created file, so an existing one is narrowed
  // here.
  if (::fchmod(fd.get(), 0600) != 0) return errno_description(errno);
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_description(errno);
    // write() may take fewer bytes than asked, so the loop goes on from there.
    done += static_cast<std::size_t>(n);
  }
  if (const int error = fd.close(); error != 0) return errno_description(error);
  return {};
}

}  // namespace

std::expected<std::filesystem::path, std::string> write_tray_icon(const RgbaImage& image,
                                                                  const std::filesystem::path& dir) {
  const std::filesystem::path file = dir / kTrayIconFileName;
  const auto failed = [&file](const std::string& reason) {
    return std::unexpected("cannot write the tray icon " + file.native() + ": " + reason);
  };
  if (const std::error_code error = make_private_directory(dir)) return failed(error.message());
  auto bytes = encode_png(image);
  if (!bytes) return failed(bytes.error());
  if (std::string error = write_all(file, *bytes); !error.empty()) return failed(error);
  return file;
}

}  // namespace corvane::desktop
