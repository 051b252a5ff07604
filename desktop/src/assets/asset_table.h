// EmbeddedAssetTable: the front end's files, compressed in constant data, found by exact path.
//
//   EmbeddedAssetTable table(web_assets());
//   std::optional<std::string> page = table.get("/index.html");
//
// Constant: every call is a pure read, safe from any thread at once.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assets/asset_table_data.h"

namespace corvane::desktop {

class EmbeddedAssetTable {
 public:
  explicit EmbeddedAssetTable(const AssetTableData& data) : data_(&data) {}

  // The plain bytes stored under exactly `path` ("/" followed by the file's path, letter case
  // counting), decompressed afresh into a buffer the caller owns; nullopt when no file has that path
  // or its stream does not decompress completely (a damaged entry counts as absent).
  std::optional<std::string> get(std::string_view path) const;

  // Every entry as (path, compressed bytes), in slot order.
  std::vector<std::pair<std::string_view, std::span<const unsigned char>>> iter() const;

  // The script hashes ("'sha256-…'", one per ".js" file), then `page`'s own (there are none).
  std::vector<std::string_view> csp_hashes(std::string_view page) const;

  // Nothing to prepare: the table is constant.
  void setup() const {}

 private:
  const AssetTableData* data_;
};

// The complete decompression of one brotli stream, through 4096-byte input and output buffers into
// a buffer whose starting capacity is the compressed size; nullopt when the stream is damaged,
// truncated or followed by further bytes.
std::optional<std::string> brotli_decompress(std::span<const unsigned char> compressed);

}  // namespace corvane::desktop
