/*
 * Finds a file in a constant hash table and unpacks it on demand. A lookup hashes the path to one
 * slot, compares the path stored there and streams the slot's bytes through the brotli decoder;
 * listing entries or script hashes decompresses nothing. The table object holds only a pointer, so
 * the data must outlive it and the views it hands out.
 */
#include "assets/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace corvane::desktop {

std::optional<std::string> brotli_decompress(std::span<const unsigned char> compressed) {
  constexpr std::size_t kBuffer = 4096;
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::string out;
  out.reserve(compressed.size());
  std::uint8_t input[kBuffer];
  std::uint8_t output[kBuffer];
  std::size_t offset = 0;
  std::size_t available_in = 0;
  const std::uint8_t* next_in = input;
  for (;;) {
    // Refills only once the decoder has used up the last chunk: a 10000-byte stream goes in as
    // 4096, 4096 and 1808 bytes.
    if (available_in == 0 && offset < compressed.size()) {
      available_in = std::min(kBuffer, compressed.size() - offset);
      std::copy_n(compressed.data() + offset, available_in, input);
      offset += available_in;
      next_in = input;
    }
    std::size_t available_out = kBuffer;
    std::uint8_t* next_out = output;
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // Appended before the result is looked at, since the successful last round can carry output
    // too.
    out.append(reinterpret_cast<const char*>(output), kBuffer - available_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (available_in != 0 || offset != compressed.size()) return std::nullopt;  // trailing bytes
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // Empty input ends here in the first round.
        if (offset == compressed.size()) return std::nullopt;  // truncated
        break;
      // Unread input stays where `next_in` points, and the next round offers an empty output
      // buffer.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT: break;
      case BROTLI_DECODER_RESULT_ERROR: return std::nullopt;
    }
  }
}

std::optional<std::string> EmbeddedAssetTable::get(std::string_view path) const {
  const AssetEntry& entry = data_->slots[path_slot(data_->seed, path, data_->slots.size())];
  // The path comparison turns away other paths that hash to this slot. The null check is needed
  // for "", which equals the path of an unused slot.
  if (entry.compressed == nullptr || entry.path != path) return std::nullopt;
  return brotli_decompress({entry.compressed, entry.compressed_size});
}

std::vector<std::pair<std::string_view, std::span<const unsigned char>>> EmbeddedAssetTable::iter() const {
  std::vector<std::pair<std::string_view, std::span<const unsigned char>>> out;
  for (const AssetEntry& entry : data_->slots) {
    if (entry.compressed != nullptr) out.emplace_back(entry.path, std::span(entry.compressed, entry.compressed_size));
  }
  return out;
}

std::vector<std::string_view> EmbeddedAssetTable::csp_hashes(std::string_view /*page*/) const {
  return {data_->script_hashes.begin(), data_->script_hashes.end()};
}

}  // namespace corvane::desktop
