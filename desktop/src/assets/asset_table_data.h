// The constant data of an embedded asset table, as the asset generator (desktop/tools) writes it.
//
// Every entry lies in the slot that `path_slot` gives for its path, so a lookup costs one hash and
// one comparison; slots that hold no file have an empty path and no bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace corvane::desktop {

struct AssetEntry {
  std::string_view path;            // "/" followed by the file's path under the build folder
  const unsigned char* compressed;  // one complete brotli stream (22-bit window, no dictionary)
  std::size_t compressed_size;
};

struct AssetTableData {
  std::span<const AssetEntry> slots;                // a power of two of them, at least one
  std::uint64_t seed;                               // the seed of `path_hash` that places every path
  std::span<const std::string_view> script_hashes;  // "'sha256-…'" per ".js" file, by path
};

// FNV-1a over the path's bytes from a seeded basis, then a 64-bit finaliser: the generator and the
// lookup share this one definition.
constexpr std::uint64_t path_hash(std::uint64_t seed, std::string_view path) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ (seed * 0x9e3779b97f4a7c15ULL);
  for (char c : path) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

// The slot of `path` in a table of `slot_count` slots (a power of two).
constexpr std::size_t path_slot(std::uint64_t seed, std::string_view path, std::size_t slot_count) {
  return static_cast<std::size_t>(path_hash(seed, path) & (slot_count - 1));
}

}  // namespace corvane::desktop
