// Writes bytes and texts as C++ source: the shared output of the build-time generators.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace corvane::desktop::tools {

// "static constexpr unsigned char {name}[] = {...};" with the bytes in hex, 20 to a line. An empty
// input still gives one byte (0), since C++ has no empty arrays; the caller records the true size.
void write_byte_array(std::ostream& out, std::string_view name, std::string_view bytes);

// `text` as a C++ string literal, every byte outside printable ASCII (and " and \) escaped in octal.
std::string cpp_literal(std::string_view text);

// The file's bytes; throws std::runtime_error naming the file when it cannot be read.
std::string read_file(const std::string& path);

// Writes `text` to `path` unless the file already holds exactly that, so an unchanged output keeps
// its time stamp. Throws std::runtime_error naming the file on failure.
void write_if_changed(const std::string& path, const std::string& text);

}  // namespace corvane::desktop::tools
