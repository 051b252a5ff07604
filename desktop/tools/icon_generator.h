// Build step: a PNG file decoded into constant RGBA pixels.
#pragma once

#include <string>

namespace corvane::desktop::tools {

// Decodes the PNG at `png_path` (any colour type and depth; libpng converts it) into 8-bit RGBA
// with straight alpha, rows from the top, and returns C++ source that defines
// `RgbaImage {function_name}()` in namespace corvane::desktop.
// Throws std::runtime_error with libpng's message when the file is not a readable PNG.
std::string generate_icon(const std::string& png_path, const std::string& function_name);

}  // namespace corvane::desktop::tools
