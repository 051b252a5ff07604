/*
 * Pins the byte sequences behind the two service hashes, so that a change of an item, its order or
 * its spelling fails here. Worked examples spell out a sequence, have an external SHA-256 program
 * digest it, and expect the same value from a service parsed from text. A second test works by
 * comparison: it parses variations of one service and states for each whether the runtime hash
 * moves, while the source hash must stay put.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "manifest/manifest_test_util.h"
#include "testing/temp_dir.h"

namespace corvane {
namespace {

using testing_util::read_service_text;

// The lower-case hex SHA-256 of `bytes`, by /usr/bin/sha256sum over a file that holds them.
std::string sha256sum(const std::string& bytes) {
  // The program prints the 64 hex digits first, then the file name, so reading 64 bytes takes just
  // the digest. If it cannot run, the result is shorter than 64 characters, as "popen failed" is
  // too, and the caller's size assertion stops the test.
  testing::TempDir dir;
  testing::write_file(dir / "bytes", bytes);
  const std::string command = "/usr/bin/sha256sum '" + (dir / "bytes").string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "popen failed";
  char buf[65] = {};
  const std::size_t n = std::fread(buf, 1, 64, pipe);
  pclose(pipe);
  return std::string(buf, n);
}

struct Example {
  std::string service;   // service text
  std::string bytes;     // the byte sequence the runtime hash is taken of
  std::string expected;  // its SHA-256
};

// The first row feeds source, "binary", port, path, then env and args: B is written before A in
// the text, yet the bytes hold A1B2 because the map sorts its keys. The second row has no port or
// path, and absent items add nothing. The last row omits root_path and index_file, whose defaults
// "/" and "index.html" are still fed.
const Example kExamples[] = {
    {R"({"label":"","source":"app.tar.gz","type":"binary","port":8080,"binary":"bin/app","env":{"B":"2","A":"1"},"args":["--x","y"]})",
     "app.tar.gzbinary8080bin/appA1B2--xy", "e592110b3803ba7536fccd56ebcc8887ec9b55d4010844275b26a7af073d554e"},
    {R"({"label":"","source":"app.tar.gz","type":"binary"})", "app.tar.gzbinary",
     "4f6c9a0105d391048c0e073370f0f4a127eb1913756657b5e19150d00d475a4b"},
    {R"({"label":"","source":"web.tar.gz","type":"static","port":3000,"root_path":"/","index_file":"index.html","spa_mode":true,"runtime_config":{"api":"/base"}})",
     "web.tar.gzstatic3000/index.htmlspa_mode:trueapi/base",
     "bb5c9a51672b2aeb06a246023e9df28970dab3b6adcad887b559cb5ca56f021c"},
    // Keys in byte order (a prefix first, upper case before lower), values taken as they are.
    {R"({"label":"","source":"ü","type":"static","port":0,"runtime_config":{"ab":"2","a":"1","B":"","é":"x"}})",
     "üstatic0/index.htmlspa_mode:falseBa1ab2éx", ""},
};

TEST(ServiceHashTest, WorkedExamplesMatchSha256sum) {
  for (const Example& e : kExamples) {
    SCOPED_TRACE(e.service);
    const std::string expected = sha256sum(e.bytes);
    ASSERT_EQ(expected.size(), 64u);
    // A row may leave `expected` empty; it is then checked against the external digest alone.
    if (!e.expected.empty()) {
      EXPECT_EQ(expected, e.expected);
    }
    EXPECT_EQ(read_service_text(e.service).calculate_runtime_hash(), expected);
    // The same text is also read as YAML, whose flow style takes this JSON, so the hash must not
    // depend on the format a manifest came in.
    EXPECT_EQ(read_service_text(e.service, doc::Flavor::Yaml).calculate_runtime_hash(), expected);
  }
  const Service app = read_service_text(kExamples[0].service);
  EXPECT_EQ(app.calculate_source_hash(), "4a21abdc0be4573e");
  // The source hash is the first 8 bytes of the digest, hence 16 hex digits.
  EXPECT_EQ(app.calculate_source_hash(), sha256sum("app.tar.gz").substr(0, 16));
  // The hash is computed from the `source` field at each call, so changing a copy is enough to see
  // it move.
  Service upper = app;
  upper.source = "App.tar.gz";
  EXPECT_NE(upper.calculate_source_hash(), app.calculate_source_hash());
  upper.source = "";
  EXPECT_EQ(upper.calculate_source_hash(), sha256sum("").substr(0, 16));
}

TEST(ServiceHashTest, WhatChangesTheHashes) {
  // Without its outer braces, so that members can be added after it. The runtime bytes of this
  // service are "sbinary8080binABCab".
  const std::string base =
      R"("label":"L","source":"s","type":"binary","port":8080,"binary":"bin","env":{"A":"BC"},"args":["a","b"])";
  const Service s = read_service_text("{" + base + "}");
  struct Case {
    std::string extra_or_text;  // a whole service text when it begins with "{", else members added to the base
    bool runtime_changes;
  };
  // Moving a boundary keeps the bytes: A=BC and AB=C both feed "ABC", and port 8080 with "bin"
  // equals no port with "8080bin". Port 0 is not the same as no port: it feeds "0", giving
  // "sbinary0binABCab" against "sbinarybinABCab".
  const Case cases[] = {
      // Not part of either hash.
      {R"("name":"x","description":"d","resources":{"memory":"1G"},"health_check":{"method":"tcp"},)"
       R"("restart":{"mode":"never"},"shutdown_timeout":"9s","depends_on":["q"],"variants":{"linux":{"source":"v"}})",
       false},
      {R"({"label":"other","source":"s","type":"binary","args":["a","b"],"env":{"A":"BC"},"binary":"bin","port":8080})",
       false},
      // Nothing separates the items, so these feed the same bytes.
      {R"({"label":"L","source":"s","type":"binary","port":8080,"binary":"bin","env":{"AB":"C"},"args":["a","b"]})",
       false},
      {R"({"label":"L","source":"s","type":"binary","port":8080,"binary":"bin","env":{"A":"BC"},"args":["ab"]})",
       false},
      {R"({"label":"L","source":"s","type":"binary","binary":"8080bin","env":{"A":"BC"},"args":["a","b"]})", false},
      // Part of the runtime hash.
      {R"({"label":"L","source":"s","type":"binary","port":0,"binary":"bin","env":{"A":"BC"},"args":["a","b"]})", true},
      {R"({"label":"L","source":"s","type":"binary","binary":"bin","env":{"A":"BC"},"args":["a","b"]})", true},
      {R"({"label":"L","source":"s","type":"binary","port":8080,"binary":"bin","env":{"A":"BC"},"args":["b","a"]})",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra_or_text);
    const std::string text =
        c.extra_or_text.front() == '{' ? c.extra_or_text : "{" + base + "," + c.extra_or_text + "}";
    const Service other = read_service_text(text);
    EXPECT_EQ(other.calculate_source_hash(), s.calculate_source_hash());
    // Comparing the inequality with the flag checks both directions in one line.
    EXPECT_EQ(other.calculate_runtime_hash() != s.calculate_runtime_hash(), c.runtime_changes);
  }

  const Service web = read_service_text(R"({"label":"","source":"w","type":"static","port":80})");
  // Each change departs from a default. The entry with an empty value still feeds its key, so the
  // bytes gain a final "A".
  for (const char* change : {R"("spa_mode":true)", R"("index_file":"main.html")", R"("root_path":"/dist")",
                             R"("runtime_config":{"A":""})"}) {
    SCOPED_TRACE(change);
    const Service other =
        read_service_text(std::string(R"({"label":"","source":"w","type":"static","port":80,)") + change + "}");
    EXPECT_NE(other.calculate_runtime_hash(), web.calculate_runtime_hash());
  }
}

}  // namespace
}  // namespace corvane
