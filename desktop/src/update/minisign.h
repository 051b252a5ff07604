// Minisign signatures: the trusted public key of the updater and the check of a package's signature
// against it (libsodium's Ed25519).
//
// A public-key file is an "untrusted comment: ..." line and a key line, the Base64 of the algorithm
// "Ed", an 8-byte key id and the 32-byte key. A signature file is an "untrusted comment: ..." line,
// the Base64 of the algorithm ("ED": the signature covers the BLAKE2b-512 hash of the file; "Ed": it
// covers the whole file), the signer's key id and the 64-byte signature, a "trusted comment: ..."
// line, and the Base64 of the 64-byte global signature over the signature and the trusted comment.
//
// Error texts:
//   "invalid public key: {reason}"   the key text is not a public-key file as above
//   "invalid signature: {reason}"    the signature text is not a signature file as above
//   "signature was made with key {id}, not with the trusted key {id}"   (ids as 16 upper-case hex
//                                    digits, as minisign shows them); checked first
//   "signature does not match the package"
//   "trusted comment's signature does not verify"
//   "cannot read the package: {errno text}"
//   "cannot set up the signature check"  (libsodium could not start)
// Plain functions of their arguments; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvane::desktop {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// The key from the Base64 text of a public-key file, as the configuration gives it.
std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view base64_of_file);

// Verifies `signature_file` (the whole text of a signature file) for the file at `package` with
// `key`: the key id, then the signature over the package, then the global signature. Reads the
// package a block at a time (a legacy "Ed" signature reads it whole into memory).
std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key, std::string_view signature_file,
                                                 const std::filesystem::path& package);

}  // namespace corvane::desktop
