// Build step: the embedded asset table of a folder (the front end's build output).
#pragma once

#include <string>

namespace corvane::desktop::tools {

// Reads every regular file below `dir` (recursively; symbolic links are refused), compresses each
// with brotli (quality 11, 22-bit window), places the paths by a seed of `path_hash` that gives each
// its own slot, computes the script hashes of the ".js" files, and returns C++ source that defines
// `const AssetTableData& {function_name}()` in namespace corvane::desktop.
// Throws std::runtime_error with the reason (unreadable file, link, compression failure).
std::string generate_asset_table(const std::string& dir, const std::string& function_name);

}  // namespace corvane::desktop::tools
