// An image of 8-bit red, green, blue and alpha, rows from the top, straight (not premultiplied)
// alpha. The pixels are constant data of the program; the record only points at them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace corvane::desktop {

struct RgbaImage {
  std::span<const unsigned char> rgba;  // width * height * 4 bytes
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The default window icon (desktop/icons/32x32.png, decoded when the program is built). The desktop
// shell's tray uses it too.
RgbaImage default_window_icon();

}  // namespace corvane::desktop
