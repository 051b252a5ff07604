/*
 * Feeds manifest texts through Manifest::from_string and checks which key paths end up in the
 * caller's collection. A table pairs each text with the exact list expected, in order, for keys at
 * the top level, in a service and in the objects nested in it. A second test hands the collection
 * on to warn_unread_keys and inspects what a capture sink received.
 */
#include "manifest/unread_keys.h"

#include <gtest/gtest.h>

#include "manifest/manifest.h"
#include "util/log.h"

namespace corvane {
namespace {

using Paths = std::vector<std::string>;

// Every key of a manifest text that no field reads is named by its path; the manifest reads as it
// would without them.
TEST(UnreadKeys, AManifestNamesTheKeysNoFieldReads) {
  // The service's brace is left open so that a case can append keys of its own before closing it:
  // the first case adds none, and its two braces close the service and then the services map.
  const std::string worker = "worker: {label: W, source: 'http://h/w.tgz', type: binary, binary: run.sh";
  struct Case {
    std::string text;
    Paths unread;
  } cases[] = {
      {"version: '1'\nservices: {" + worker + "}}\n", {}},
      {"version: '1'\nservices: {" + worker + ", healthcheck: {method: tcp}}}\n", {"services.worker.healthcheck"}},
      {"version: '1'\nowner: me\nservices: {" + worker + ", command: x, environment: {A: '1'}}}\n",
       {"owner", "services.worker.command", "services.worker.environment"}},
      {"version: '1'\nservices: {" + worker +
           ", health_check: {method: http, endpoint: /h, intervall: 5s}, restart: {mode: always, tries: 2}}}\n",
       {"services.worker.health_check.intervall", "services.worker.restart.tries"}},
      {"version: '1'\nservices: {" + worker + ", variants: {linux: {source: 'http://h/l.tgz', port: 1}}}}\n",
       {"services.worker.variants.linux.port"}},
      // env and runtime_config hold the user's own names
      {R"({"version":"1","services":{"site":{"label":"S","source":"http://h/s.tgz","type":"static","port":8080,)"
       R"("runtime_config":{"anything":"x"},"spa":true}}})",
       {"services.site.spa"}},
  };
  for (const Case& c : cases) {
    // Starts non-empty so that a case passes only if from_string replaces what the collection
    // held; the first case expects it empty afterwards.
    Paths unread{"left over"};
    Result<Manifest> manifest = Manifest::from_string(c.text, doc::QuotedValues::Shown, &unread);
    ASSERT_TRUE(manifest) << c.text << ": " << manifest.error().to_string();
    EXPECT_EQ(unread, c.unread) << c.text;
  }
}

TEST(UnreadKeys, NothingIsNotedWithoutACollectionAndTheWarningIsOneLine) {
  log::CaptureSink sink;
  const std::string text = R"({"version":"1","services":{},"extra":1,"more":2})";
  ASSERT_TRUE(Manifest::from_string(text));  // no collection: nothing noted, nothing written
  Paths unread;
  ASSERT_TRUE(Manifest::from_string(text, doc::QuotedValues::Shown, &unread));
  warn_unread_keys(unread);
  // An empty list must add no warning, so the count below stays at one.
  warn_unread_keys({});
  std::size_t warnings = 0;
  for (const log::Event& e : sink.events()) warnings += e.level == log::Level::Warn;
  EXPECT_EQ(warnings, 1u);
  EXPECT_TRUE(sink.contains(log::Level::Warn, "corvane::manifest::manifest",
                            "Manifest keys that no field reads are ignored: extra, more"));
}

}  // namespace
}  // namespace corvane
