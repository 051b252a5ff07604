// Test keys and signatures made by the minisign tool, and update packages built from entries.
#pragma once

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "reconciler/controller/archive_fixtures.h"
#include "testing/temp_dir.h"

namespace corvane::desktop::testing {

inline std::string to_base64(const std::string& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

// A minisign key pair without a password, in a directory of its own.
class SigningKey {
 public:
  SigningKey() {
    const std::string cmd = "minisign -G -f -W -p '" + (dir_ / "pub").string() + "' -s '" + (dir_ / "sec").string() +
                            "' </dev/null >/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  // The public-key file's Base64, as the configuration holds it.
  std::string public_key() const { return to_base64(corvane::testing::read_file(dir_ / "pub")); }

  // The signature file of `file`: pre-hashed, or the legacy form with `legacy`.
  std::string sign(const std::filesystem::path& file, bool legacy = false,
                   const std::string& trusted_comment = "timestamp:1765800000\tfile:package.tar.gz") const {
    const auto sig = dir_ / "out.sig";
    const std::string cmd = std::string("minisign -S ") + (legacy ? "-l " : "") + "-s '" + (dir_ / "sec").string() +
                            "' -m '" + file.string() + "' -x '" + sig.string() + "' -t '" + trusted_comment +
                            "' </dev/null >/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return corvane::testing::read_file(sig);
  }

 private:
  corvane::testing::TempDir dir_;
};

// Every file, link and directory below `root` with its content (a link's target), for comparing a
// tree before and after.
inline std::map<std::string, std::string> tree_snapshot(const std::filesystem::path& root) {
  std::map<std::string, std::string> entries;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    const std::string name = std::filesystem::relative(e.path(), root).string();
    if (e.is_symlink()) {
      entries[name] = "link " + std::filesystem::read_symlink(e.path()).string();
    } else if (e.is_directory()) {
      entries[name] = "dir";
    } else {
      entries[name] = corvane::testing::read_file(e.path());
    }
  }
  return entries;
}

}  // namespace corvane::desktop::testing
