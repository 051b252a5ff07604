/*
 * Turns bytes and text into C++ source fragments through streams and strings, and does the
 * generators' file reading and writing, reporting failures by exception.
 */
#include "byte_array_writer.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace corvane::desktop::tools {

void write_byte_array(std::ostream& out, std::string_view name, std::string_view bytes) {
  out << "static constexpr unsigned char " << name << "[] = {";
  if (bytes.empty()) out << "0";
  char hex[8];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 20 == 0) out << "\n   ";
    // Without the cast a negative char would sign-extend: 0xc3 would print as ffffffc3 and be cut
    // off by the buffer.
    std::snprintf(hex, sizeof hex, " 0x%02x,", static_cast<unsigned char>(bytes[i]));
    out << hex;
  }
  out << "\n};\n";
}

std::string cpp_literal(std::string_view text) {
  std::string out = "\"";
  char oct[8];
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u >= 0x7f || c == '?') {  // '?' so no trigraph can form
      // Three digits end an octal escape, so a following digit stays separate: line feed then "1"
      // gives \0121.
      std::snprintf(oct, sizeof oct, "\\%03o", u);
      out += oct;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  // An empty file sets failbit on `text`, not `in`, and returns "".
  if (in.bad()) throw std::runtime_error("cannot read " + path);
  return text.str();
}

void write_if_changed(const std::string& path, const std::string& text) {
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::ostringstream old;
      old << in.rdbuf();
      if (old.str() == text) return;
    }
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing flushes, so a late write error shows in the test below.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace corvane::desktop::tools
