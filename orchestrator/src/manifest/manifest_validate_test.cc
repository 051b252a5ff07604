/*
 * Checks which manifests validation accepts and the exact message for each one it refuses. A table
 * of YAML texts goes through Manifest::from_string, which fills names before validating; other
 * tests build or read a Manifest directly, to call validate() without that filling or
 * validate_dependencies() alone. The iterative cycle search is compared with a recursive one on
 * random graphs, then run on a chain far deeper than recursion should be trusted with. Messages
 * are compared whole, so they also fix which fault is reported first.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "manifest/manifest.h"
#include "manifest/manifest_test_util.h"

namespace corvane {
namespace {

using testing_util::outcome;

// A binary service that passes validation, depending on `deps`.
Service valid_service(std::string name, std::vector<std::string> deps = {}) {
  Service s;
  // Set here because validation does not fill names and refuses an empty one.
  s.name = std::move(name);
  s.source = "s";
  // The initializer is positional, so it depends on the field order of Binary. The "bin/app" entry
  // is needed: a binary service with neither a binary nor variants is refused.
  s.config.shape = ServiceConfig::Binary{std::nullopt, "bin/app", {}, {}};
  s.depends_on = std::move(deps);
  return s;
}

TEST(ManifestValidateTest, MessagesInOrder) {
  struct Case {
    std::string yaml;  // a manifest; each service's name is filled from its key unless it has one
    std::string expected;
  };
  const std::string v = "version: '1'\nservices:\n";
  const std::string bin = "label: x, source: s, type: binary, binary: b";
  // The longest name a directory entry can have, one byte more, and the prefix a message quotes.
  const std::string longest(255, 'n'), too_long(256, 'n'), quoted = std::string(200, 'n') + "...";
  // Several cases hold more than one fault to pin the order of checks. The first has an empty
  // version, an empty source and no binary, and only the version may be reported.
  const Case cases[] = {
      {"version: ''\nservices: {a: {label: x, source: '', type: binary}}\n",
       "Manifest error: Manifest version cannot be empty"},
      {"version: ' '\nservices: {}\n", "ok"},
      {v + "  a: {name: alpha, label: x, source: '', type: binary}\n",
       "Manifest error: Service 'alpha' must have a 'source' field"},
      {v + "  a: {label: x, source: s, type: static, port: 0}\n",
       "Manifest error: Service 'a' has invalid port: 0 (port 0 is not allowed)"},
      {v + "  a: {label: x, source: s, type: static, port: 8080}\n", "ok"},
      {v + "  a: {label: x, source: s, type: binary}\n",
       "Manifest error: Service 'a' of type 'binary' must have 'binary' field or variants"},
      {v + "  a: {label: x, source: s, type: binary, variants: {}}\n", "ok"},
      {v + "  a: {label: x, source: s, type: binary, binary: ''}\n", "ok"},
      {v + "  a: {" + bin + ", port: 0}\n", "Manifest error: Service 'a' has invalid port: 0 (port 0 is not allowed)"},
      // The binary rule comes before the port.
      {v + "  a: {label: x, source: s, type: binary, port: 0}\n",
       "Manifest error: Service 'a' of type 'binary' must have 'binary' field or variants"},
      {v + "  a: {" + bin + ", restart: {delay: soon}}\n",
       "Manifest error: Service 'a': Configuration error: Invalid restart delay configuration 'soon': "
       "expected a number at position 0"},
      // Existence of every dependency is checked before any cycle, and names the key.
      {v + "  a: {name: alpha, " + bin + ", depends_on: [a]}\n  b: {" + bin + ", depends_on: [nope]}\n",
       "Manifest error: Service 'b' depends on 'nope' which does not exist in manifest"},
      {v + "  a: {" + bin + ", depends_on: [a]}\n", "Manifest error: Circular dependency detected: a -> a"},
      {v + "  a: {" + bin + ", depends_on: [b]}\n  b: {" + bin + ", depends_on: [a]}\n",
       "Manifest error: Circular dependency detected: b -> a"},
      {v + "  a: {" + bin + ", depends_on: [b]}\n  b: {" + bin + ", depends_on: [c]}\n  c: {" + bin +
           ", depends_on: [b]}\n",
       "Manifest error: Circular dependency detected: c -> b"},
      // A diamond is no cycle, and a dependency listed twice is walked once.
      {v + "  a: {" + bin + ", depends_on: [b, c, b]}\n  b: {" + bin + ", depends_on: [d]}\n  c: {" + bin +
           ", depends_on: [d]}\n  d: {" + bin + "}\n",
       "ok"},
      // Keys and names must be one plain path component, and names unique.
      {v + "  '..': {" + bin + "}\n", "Manifest error: Service key '..' is not a valid name"},
      {v + "  '.': {name: dot, " + bin + "}\n", "Manifest error: Service key '.' is not a valid name"},
      {v + "  a/b: {name: ab, " + bin + "}\n", "Manifest error: Service key 'a/b' is not a valid name"},
      {v + "  'a\\b': {name: ab, " + bin + "}\n", "Manifest error: Service key 'a\\b' is not a valid name"},
      {v + "  \"a\\nb\": {name: ab, " + bin + "}\n", "Manifest error: Service key 'a\\x0ab' is not a valid name"},
      {v + "  '': {name: empty, " + bin + "}\n", "Manifest error: Service key '' is not a valid name"},
      {v + "  a: {name: ../etc, " + bin + "}\n", "Manifest error: Service '../etc' has an invalid name"},
      {v + "  " + longest + ": {" + bin + "}\n", "ok"},
      {v + "  " + too_long + ": {name: short, " + bin + "}\n",
       "Manifest error: Service key '" + quoted + "' is not a valid name"},
      {v + "  a: {name: " + too_long + ", " + bin + "}\n",
       "Manifest error: Service '" + quoted + "' has an invalid name"},
      {v + "  a: {name: /etc, label: x, source: '', type: binary}\n",
       "Manifest error: Service '/etc' has an invalid name"},
      {v + "  a: {name: same, " + bin + "}\n  b: {" + bin + "}\n  c: {name: same, " + bin + "}\n",
       "Manifest error: Service name 'same' is used by more than one service ('a' and 'c')"},
      {v + "  a: {name: b, " + bin + "}\n  b: {" + bin + "}\n",
       "Manifest error: Service name 'b' is used by more than one service ('a' and 'b')"},
      // Arguments and environment must survive the trip into the child's C strings.
      {v + "  a: {" + bin + ", args: [x, \"y\\0z\"]}\n", "Manifest error: Service 'a': args[1] contains a NUL byte"},
      {v + "  a: {" + bin + ", env: {\"K\\0\": v}}\n",
       "Manifest error: Service 'a': env key 'K\\x00' contains a NUL byte"},
      {v + "  a: {" + bin + ", env: {A=B: v}}\n", "Manifest error: Service 'a': env key 'A=B' contains '='"},
      {v + "  a: {" + bin + ", env: {K: \"v\\0\"}}\n", "Manifest error: Service 'a': env.K contains a NUL byte"},
      {v + "  a: {" + bin + ", env: {K: 'a=b'}, args: ['--x=1']}\n", "ok"},
      {v + "  a: {" + bin + ", variants: {linux: {type: binary, binary: b, env: {=X: v}}}}\n",
       "Manifest error: Service 'a': variants.linux.env key '=X' contains '='"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    // The error can come from reading or from validating; the full text tells them apart, since a
    // reading failure has its own prefix.
    auto m = Manifest::from_string(c.yaml);
    EXPECT_EQ(m ? "ok" : m.error().to_string(), c.expected);
  }
}

TEST(ManifestValidateTest, ValidateChangesNothingAndNeedsFilledNames) {
  // This helper reads without filling names, so the service under key "api" still has the name "".
  // The key passes the check and the empty name is what fails.
  Manifest m = testing_util::read_manifest_text(
      R"({"version":"1","services":{"api":{"label":"","source":"s","type":"binary","binary":"b"}}})");
  const Manifest before = m;
  EXPECT_EQ(outcome(m.validate()), "Manifest error: Service '' has an invalid name");
  EXPECT_EQ(m, before);
}

// A manifest holds at most kMaxServices services; the bound is checked before anything else of the
// services, so that an oversized one is refused at once.
TEST(ManifestValidateTest, BoundsTheNumberOfServices) {
  // Runs once at the limit and once just past it. At the limit the source error proves that the
  // services were examined; one more and the count message must win.
  for (std::size_t count : {kMaxServices, kMaxServices + 1}) {
    Manifest m;
    m.version = "1";
    for (std::size_t i = 0; i < count; ++i) {
      const std::string key = "s" + std::to_string(i);
      m.services.emplace(key, valid_service(key));
    }
    m.services.at("s0").source.clear();  // invalid, but past the bound never looked at
    // The numbers are written out in the message, so a change of kMaxServices needs a change here
    // too.
    EXPECT_EQ(outcome(m.validate()), count == kMaxServices
                                         ? "Manifest error: Service 's0' must have a 'source' field"
                                         : "Manifest error: Manifest has 10001 services; at most 10000 are allowed");
  }
}

// The cycle search as a recursive depth-first search, for comparison on random graphs.
std::optional<std::string> recursive_has_cycle(const std::string& n, const std::map<std::string, Service>& services,
                                               std::set<std::string>& visited, std::set<std::string>& in_progress) {
  // Both marks are set before the dependencies are walked, so a self-dependency a -> a finds
  // itself visited and in progress and is reported.
  visited.insert(n);
  in_progress.insert(n);
  // A name without a service counts as a node with no dependencies, as in the iterative search.
  if (auto it = services.find(n); it != services.end()) {
    for (const std::string& d : it->second.depends_on) {
      if (!visited.contains(d)) {
        if (auto text = recursive_has_cycle(d, services, visited, in_progress)) return text;
      } else if (in_progress.contains(d)) {
        // Returns the edge that closes the cycle, not the whole cycle. For a -> b -> c -> b that
        // is "c -> b". The sets keep their marks, which does no harm because the search ends here.
        return n + " -> " + d;
      }
    }
  }
  // Leaving the set is what lets a diamond pass: with a -> b, c and both -> d, d is visited but no
  // longer in progress when c reaches it.
  in_progress.erase(n);
  return std::nullopt;
}

// Must start from the keys in map order and share `visited` between roots, as
// validate_dependencies does; another order could report a different edge of the same cycle.
std::string recursive_outcome(const Manifest& m) {
  std::set<std::string> visited;
  for (const auto& [key, s] : m.services) {
    if (visited.contains(key)) continue;
    std::set<std::string> in_progress;
    if (auto text = recursive_has_cycle(key, m.services, visited, in_progress)) {
      return "Manifest error: Circular dependency detected: " + *text;
    }
  }
  return "ok";
}

TEST(ManifestValidateTest, CycleSearchMatchesTheRecursiveSearchOnRandomGraphs) {
  // The fixed seed makes a failure repeatable. The engine's sequence is set by the standard, and
  // taking remainders avoids the library distributions, whose results may differ between
  // implementations.
  std::mt19937 rng(7);
  int cycles = 0;
  for (int round = 0; round < 3000; ++round) {
    Manifest m;
    m.version = "1";
    // One to seven services, with keys from "a" up to "g".
    const int n = 1 + static_cast<int>(rng() % 7);
    for (int i = 0; i < n; ++i) {
      std::vector<std::string> deps;
      // Zero to three dependencies, drawn from the n keys that exist, so the missing-dependency
      // error cannot arise. Repeats and self-dependencies can.
      for (int k = static_cast<int>(rng() % 4); k > 0; --k) deps.push_back(std::string(1, 'a' + rng() % n));
      const std::string key(1, 'a' + i);
      m.services.emplace(key, valid_service(key, std::move(deps)));
    }
    const std::string expected = recursive_outcome(m);
    cycles += expected != "ok";
    // Compares the text too, so both searches must find the same closing edge. The first mismatch
    // stops the test and prints its manifest.
    ASSERT_EQ(outcome(m.validate_dependencies()), expected) << testing::PrintToString(to_json_text(m));
  }
  EXPECT_GT(cycles, 500);  // the graphs exercise both outcomes
}

TEST(ManifestValidateTest, LongDependencyChainDoesNotExhaustTheStack) {
  constexpr int kLength = 100'000;
  // Zero padding makes map order equal numeric order: key(7) is "s000007". The search therefore
  // starts at the head and descends the whole chain from one root. An index must have at most six
  // digits, or the unsigned subtraction wraps around.
  auto key = [](int i) {
    std::string k = std::to_string(i);
    return "s" + std::string(6 - k.size(), '0') + k;
  };
  Manifest m;
  m.version = "1";
  for (int i = 0; i < kLength; ++i) {
    std::vector<std::string> deps;
    // The last service gets no dependency, which keeps the chain free of a cycle for the first
    // check.
    if (i + 1 < kLength) deps.push_back(key(i + 1));
    m.services.emplace(key(i), valid_service(key(i), std::move(deps)));
  }
  // More services than a manifest may hold: the dependency check alone.
  EXPECT_EQ(outcome(m.validate_dependencies()), "ok");
  // Turns the chain into a ring. The search must descend through all 100,000 services before it
  // meets s000000 again, still in progress, so the reported edge starts at the last one.
  m.services.at(key(kLength - 1)).depends_on.push_back(key(0));
  EXPECT_EQ(outcome(m.validate_dependencies()), "Manifest error: Circular dependency detected: s099999 -> s000000");
}

}  // namespace
}  // namespace corvane
