// The source and runtime hashes of a service. Their byte sequences are frozen: the source hash names
// download directories and the runtime hash is stored in instance markers, so any change of a byte,
// separator or order here orphans what earlier runs wrote.
#include <openssl/evp.h>

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "manifest/service.h"

namespace corvane {

namespace {

using Digest = std::array<unsigned char, 32>;

// SHA-256 as the default provider offers it, fetched once: an implicit fetch at every
// initialisation looks the algorithm up anew (a pass hashes every settled service's definition).
const EVP_MD* sha256_method() {
  static const EVP_MD* const method = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched ? fetched : EVP_sha256();
  }();
  return method;
}

// SHA-256 fed item by item, without separators.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_.get(), sha256_method(), nullptr); }

  Sha256& feed(std::string_view bytes) {
    if (!bytes.empty()) EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size());
    return *this;
  }

  Digest finish() {
    Digest out{};
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx_.get(), out.data(), &size);
    return out;
  }

 private:
  struct Free {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx_;
};

std::string hex(const unsigned char* bytes, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(2 * n, '0');
  for (std::size_t i = 0; i < n; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0xf];
  }
  return out;
}

// Entries in ascending byte order of key (std::map<std::string> orders keys that way): key, value.
void feed_entries(Sha256& sha, const std::map<std::string, std::string>& entries) {
  for (const auto& [key, value] : entries) sha.feed(key).feed(value);
}

void feed_binary(Sha256& sha, const ServiceConfig::Binary& bin) {
  sha.feed("binary");
  if (bin.port) sha.feed(std::to_string(*bin.port));
  if (bin.binary) sha.feed(*bin.binary);
  feed_entries(sha, bin.env);
  for (const std::string& arg : bin.args) sha.feed(arg);
}

void feed_static(Sha256& sha, const ServiceConfig::Static& st) {
  sha.feed("static").feed(std::to_string(st.port)).feed(st.root_path).feed(st.index_file);
  sha.feed(st.spa_mode ? "spa_mode:true" : "spa_mode:false");
  feed_entries(sha, st.runtime_config);
}

}  // namespace

std::string Service::calculate_source_hash() const {
  const Digest digest = Sha256().feed(source).finish();
  return hex(digest.data(), 8);
}

std::string Service::calculate_runtime_hash() const {
  Sha256 sha;
  sha.feed(source);
  if (const auto* bin = config.binary()) {
    feed_binary(sha, *bin);
  } else {
    feed_static(sha, *config.static_config());
  }
  const Digest digest = sha.finish();
  return hex(digest.data(), digest.size());
}

}  // namespace corvane
