/*
 * Checks a package against a minisign signature in two layers that share one key. The texts are
 * first cut into lines and Base64-decoded into fixed-size arrays, so the verifying step handles
 * only fields of known length. The package is then hashed in blocks or read whole, as the
 * signature's algorithm letter says, and a second signature ties the trusted comment to the first.
 * Each step returns at its first failure, with the error text passed up unchanged.
 */
#include "update/minisign.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <vector>

#include "update/base64.h"
#include "util/errno_text.h"
#include "util/text.h"
#include "util/unique_fd.h"

namespace corvane::desktop {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::size_t kSignatureBytes = crypto_sign_BYTES;

// The lines of a file, a final line feed (or CR LF) not making an empty last line.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The returned views point into `text`, so the caller's buffer must outlive them. "a\r\nb\r\n"
  // splits into "a\r", "b\r" and an empty piece; the empty piece goes and the carriage returns are
  // cut, leaving "a" and "b". Only one empty piece is dropped, so a further blank line at the end
  // still counts as a line.
  std::vector<std::string_view> lines = split(text, '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  for (auto& line : lines) {
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  return lines;
}

std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
  // minisign shows the id as a little-endian number.
  std::string text;
  char digits[3];
  // Walks from the last byte to the first: bytes 2E 7D F0 53 25 7C 6D A8 give "A86D7C2553F07D2E".
  // The decrement sits in the condition because `i` is unsigned and a test for i >= 0 would never
  // end the loop.
  for (std::size_t i = id.size(); i-- > 0;) {
    std::snprintf(digits, sizeof digits, "%02X", id[i]);
    text += digits;
  }
  return text;
}

bool init_sodium() {
  // The static is initialised once even when several threads arrive together, and later calls
  // reuse the result. sodium_init returns 1 when the library was already set up, hence >= 0 rather
  // than == 0.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::expected<std::vector<std::uint8_t>, std::string> read_whole(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected("cannot read the package: " + errno_description(errno));
  std::vector<std::uint8_t> data;
  std::uint8_t buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    // A signal can interrupt the read before any byte arrives; that is not a failure, so the read
    // is repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected("cannot read the package: " + errno_description(errno));
    if (n == 0) return data;
    data.insert(data.end(), buffer, buffer + n);
  }
}

std::expected<std::array<std::uint8_t, crypto_generichash_BYTES_MAX>, std::string> hash_file(
    const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected("cannot read the package: " + errno_description(errno));
  crypto_generichash_state state;
  // No key, and the longest output, 64 bytes. BLAKE2b mixes the output length into its starting
  // state, so this length and the one given to the final call must stay equal, or the digest would
  // not be the one that was signed.
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::uint8_t buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected("cannot read the package: " + errno_description(errno));
    if (n == 0) break;
    crypto_generichash_update(&state, buffer, static_cast<std::size_t>(n));
  }
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash_final(&state, digest.data(), digest.size());
  return digest;
}

struct SignatureFile {
  bool prehashed = false;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, kSignatureBytes> signature{};
  // A view into the text given to parse_signature, not a copy; that text must live as long as this
  // struct is used.
  std::string_view trusted_comment;
  std::array<std::uint8_t, kSignatureBytes> global_signature{};
};

std::expected<SignatureFile, std::string> parse_signature(std::string_view text) {
  const auto bad = [](std::string reason) { return std::unexpected("invalid signature: " + std::move(reason)); };
  const auto lines = lines_of(text);
  if (lines.size() != 4) return bad("expected 4 lines, found " + std::to_string(lines.size()));
  if (!lines[0].starts_with(kUntrusted)) return bad("no untrusted comment");
  if (!lines[2].starts_with(kTrusted)) return bad("no trusted comment");
  const auto body = decode_base64(lines[1]);
  // 2 algorithm bytes, 8 of key id and 64 of signature make 74. The exact size is checked before
  // any indexing, which keeps the fixed offsets 2 and 10 below within the body.
  if (!body || body->size() != 2 + 8 + kSignatureBytes) return bad("malformed signature line");
  SignatureFile sig;
  if ((*body)[0] != 'E' || ((*body)[1] != 'D' && (*body)[1] != 'd')) return bad("unknown algorithm");
  sig.prehashed = (*body)[1] == 'D';
  std::copy_n(body->begin() + 2, 8, sig.key_id.begin());
  std::copy_n(body->begin() + 10, kSignatureBytes, sig.signature.begin());
  sig.trusted_comment = lines[2].substr(kTrusted.size());
  const auto global = decode_base64(lines[3]);
  if (!global || global->size() != kSignatureBytes) return bad("malformed global signature");
  std::copy(global->begin(), global->end(), sig.global_signature.begin());
  return sig;
}

}  // namespace

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view base64_of_file) {
  const auto bad = [](std::string reason) { return std::unexpected("invalid public key: " + std::move(reason)); };
  // `file` owns the decoded text that `lines` points into, so it has to stay in scope until the
  // key line is decoded.
  const auto file = decode_base64(trim(base64_of_file));
  if (!file) return bad("not Base64");
  const auto lines = lines_of(*file);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) return bad("not a minisign public-key file");
  const auto body = decode_base64(lines[1]);
  if (!body || body->size() != 2 + 8 + 32) return bad("malformed key line");
  if ((*body)[0] != 'E' || (*body)[1] != 'd') return bad("unknown algorithm");
  MinisignPublicKey key;
  std::copy_n(body->begin() + 2, 8, key.key_id.begin());
  std::copy_n(body->begin() + 10, 32, key.key.begin());
  return key;
}

std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key, std::string_view signature_file,
                                                 const std::filesystem::path& package) {
  if (!init_sodium()) return std::unexpected("cannot set up the signature check");
  auto sig = parse_signature(signature_file);
  if (!sig) return std::unexpected(sig.error());
  // Compared before the package is opened, so a signature by another key costs no file reading.
  if (sig->key_id != key.key_id) {
    return std::unexpected("signature was made with key " + key_id_text(sig->key_id) + ", not with the trusted key " +
                           key_id_text(key.key_id));
  }
  bool valid = false;
  // In the pre-hashed form the signed message is the 64-byte digest itself; in the other form it
  // is the package's bytes.
  if (sig->prehashed) {
    auto digest = hash_file(package);
    if (!digest) return std::unexpected(digest.error());
    valid = crypto_sign_verify_detached(sig->signature.data(), digest->data(), digest->size(), key.key.data()) == 0;
  } else {
    auto data = read_whole(package);
    if (!data) return std::unexpected(data.error());
    valid = crypto_sign_verify_detached(sig->signature.data(), data->data(), data->size(), key.key.data()) == 0;
  }
  if (!valid) return std::unexpected("signature does not match the package");
  // The signed message is the 64 raw signature bytes followed by the comment without its prefix or
  // line end: a 40-character comment makes 104 bytes. A carriage return left on the line would
  // change this message and fail the check.
  std::vector<std::uint8_t> global(sig->signature.begin(), sig->signature.end());
  global.insert(global.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
  if (crypto_sign_verify_detached(sig->global_signature.data(), global.data(), global.size(), key.key.data()) != 0) {
    return std::unexpected("trusted comment's signature does not verify");
  }
  return {};
}

}  // namespace corvane::desktop
