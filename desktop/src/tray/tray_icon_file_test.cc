/*
 * Writes icons into temporary directories and checks the result from outside: the modes through
 * the file system, the pixels by decoding the PNG with libpng. The failure test compares whole
 * error texts, including the system's wording, for a bad directory, a symbolic link and a bad
 * image.
 */
#include "tray/tray_icon_file.h"

#include <png.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace corvane::desktop {
namespace {

namespace fs = std::filesystem;

// symlink_status does not follow links, so this is the mode of the path itself; the mask keeps
// just the permission bits.
fs::perms mode_of(const fs::path& path) { return fs::symlink_status(path).permissions() & fs::perms::all; }

TEST(TrayIconFileTest, WritesTheIconAsAPrivatePngThatReadsBackPixelForPixel) {
  corvane::testing::TempDir tmp;
  const fs::path dir = tmp / "run" / "com.qvz.corvane";
  const RgbaImage icon = default_window_icon();
  ASSERT_EQ(icon.rgba.size(), 32u * 32u * 4u);
  corvane::testing::write_file(dir / kTrayIconFileName, std::string(100000, 'x'));  // a longer, older file
  // Both modes start wider than wanted, so the checks below prove that existing entries are
  // narrowed and not merely created with the right mode.
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(dir / kTrayIconFileName, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);

  auto written = write_tray_icon(icon, dir);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, dir / kTrayIconFileName);
  EXPECT_EQ(mode_of(dir), fs::perms::owner_all);
  EXPECT_EQ(mode_of(*written), fs::perms::owner_read | fs::perms::owner_write);

  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&png, written->c_str())) << png.message;
  EXPECT_EQ(png.width, 32u);
  EXPECT_EQ(png.height, 32u);
  // Set after the header has been read, because that step fills in the file's own format. Asking
  // for RGBA makes the decoded bytes comparable with the source.
  png.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(png));
  ASSERT_TRUE(png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr)) << png.message;
  EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), icon.rgba.begin(), icon.rgba.end()));
}

TEST(TrayIconFileTest, FailuresNameTheFileAndTheReason) {
  corvane::testing::TempDir tmp;
  const RgbaImage icon = default_window_icon();
  // A file where the directory belongs.
  corvane::testing::write_file(tmp / "taken", "");
  auto not_dir = write_tray_icon(icon, tmp / "taken");
  ASSERT_FALSE(not_dir);
  EXPECT_EQ(not_dir.error(),
            "cannot write the tray icon " + (tmp / "taken" / kTrayIconFileName).native() + ": Not a directory");
  // A symbolic link where the icon belongs is not followed, and its target stays as it was.
  const fs::path dir = tmp / "run";
  fs::create_directories(dir);
  corvane::testing::write_file(tmp / "elsewhere", "kept");
  // The link's target exists and is writable, so following it would succeed and overwrite "kept".
  fs::create_symlink(tmp / "elsewhere", dir / kTrayIconFileName);
  auto linked = write_tray_icon(icon, dir);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(),
            "cannot write the tray icon " + (dir / kTrayIconFileName).native() + ": Too many levels of symbolic links");
  EXPECT_EQ(corvane::testing::read_file(tmp / "elsewhere"), "kept");
  // An image whose pixels do not fill its size.
  const unsigned char few[4] = {};
  // Two by two pixels need 16 bytes and 4 are given. The directory does not exist yet, but it is
  // created before the image is encoded, so the size is what gets reported.
  auto short_image = write_tray_icon({.rgba = few, .width = 2, .height = 2}, dir / "other");
  ASSERT_FALSE(short_image);
  EXPECT_EQ(short_image.error(), "cannot write the tray icon " + (dir / "other" / kTrayIconFileName).native() +
                                     ": the image has the wrong size");
}

}  // namespace
}  // namespace corvane::desktop
