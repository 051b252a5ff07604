// corvane-embed: the build-time generator of the desktop shell's constant data.
//
//   corvane-embed assets <folder> <output.cc> <function>   the embedded asset table of a folder
//   corvane-embed icon <image.png> <output.cc> <function>  a PNG as constant RGBA pixels
//
// Exits 0 after writing the output (left untouched when unchanged), 1 with a message on standard
// error otherwise.
#include <exception>
#include <iostream>
#include <string>

#include "asset_generator.h"
#include "byte_array_writer.h"
#include "icon_generator.h"

int main(int argc, char** argv) {
  using namespace corvane::desktop::tools;
  if (argc != 5) {
    std::cerr << "usage: corvane-embed assets|icon <input> <output.cc> <function>\n";
    return 1;
  }
  const std::string mode = argv[1];
  try {
    if (mode == "assets") {
      write_if_changed(argv[3], generate_asset_table(argv[2], argv[4]));
    } else if (mode == "icon") {
      write_if_changed(argv[3], generate_icon(argv[2], argv[4]));
    } else {
      std::cerr << "corvane-embed: unknown mode " << mode << "\n";
      return 1;
    }
  } catch (const std::exception& e) {
    std::cerr << "corvane-embed: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
