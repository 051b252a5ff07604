/*
 * Pins the marker reader and writer to exact bytes and exact error texts. One sample text, paired
 * with the marker that binary_marker("web") builds, serves both directions: the writer has to
 * produce it, and the reader tests edit one spot of a fresh copy and parse the result. Round trips
 * cover shapes the sample lacks, such as static markers, empty containers and extreme values.
 * Because error positions are compared too, changing the sample's layout shifts the expected line
 * and column numbers in the failure table.
 */
#include "reconciler/records/marker_json.h"

#include <gtest/gtest.h>

#include <string>

#include "reconciler/records/test_markers.h"

namespace corvane {
namespace {

using testing::at;
using testing::binary_marker;
using testing::static_marker;

constexpr const char kBinaryText[] = R"({
  "service_name": "web",
  "service_type": "binary",
  "service_runtime_hash": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
  "process": {
    "pid": 4242,
    "port": 8080,
    "binary_path": "/data/cache/services/web/00112233aabbccdd/extracted/bin/web-server",
    "env": {
      "LOG_LEVEL": "info"
    },
    "args": [
      "--verbose"
    ],
    "started_at": "2026-01-02T03:04:05.123456Z",
    "stdout_path": "/data/services/web/stdout.log",
    "stderr_path": "/data/services/web/stderr.log"
  },
  "static_info": null,
  "health": {
    "status": "unhealthy",
    "status_reason": "Request timed out",
    "consecutive_failures": 2,
    "last_check": "2026-01-02T03:05:15.500Z",
    "next_check": "2026-01-02T03:05:25.500Z"
  },
  "restart": {
    "count": 0,
    "last_restart": null,
    "next_eligible": null,
    "consecutive_failures": 0
  },
  "created_at": "2026-01-02T03:04:05.124012Z",
  "updated_at": "2026-01-02T03:05:15.503217Z"
})";

TEST(MarkerJsonTest, WritesTheFileLayoutExactly) {
  auto text = write_marker_json(binary_marker("web"));
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, kBinaryText);
}

// A null process still gets its key, while a healthy status drops `status_reason` altogether. The
// last check sees this because `consecutive_failures` follows `status` directly.
TEST(MarkerJsonTest, StaticMarkerHasNullProcessAndNoReason) {
  InstanceMarker m = static_marker("site");
  m.health.status = HealthStatus::healthy();
  auto text = write_marker_json(m);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\"process\": null,\n  \"static_info\": {\n    \"port\": 3000,\n    \"extracted_path\""),
            std::string::npos);
  // A time on a whole second is written with no fraction at all.
  EXPECT_NE(text->find("\"root_path\": \"dist\",\n    \"mounted_at\": \"2026-01-02T03:04:05Z\""), std::string::npos);
  EXPECT_NE(text->find("\"status\": \"healthy\",\n    \"consecutive_failures\""), std::string::npos);
}

// Compares twice: the marker read back must equal the one written, and writing it again must give
// the same text. The second check would catch a value that compares equal but is spelled
// differently.
TEST(MarkerJsonTest, RoundTripsEveryShape) {
  std::vector<InstanceMarker> markers;
  markers.push_back(binary_marker("web"));
  InstanceMarker bare = binary_marker("bare");
  bare.process->port.reset();
  bare.process->env.clear();
  bare.process->args.clear();
  bare.health = HealthInfo{};
  // Seven nanoseconds survive only with nine fraction digits, while 250 microseconds need six, so
  // both widths are read back here.
  bare.restart = RestartInfo{3, at("2026-01-02T03:04:05.000000007Z"), at("2026-01-02T03:04:05.000250Z"), 1};
  markers.push_back(bare);
  InstanceMarker site = static_marker("site");
  site.health.status = HealthStatus::healthy();
  markers.push_back(site);
  InstanceMarker odd = binary_marker("odd");
  // Mixes characters that need escapes with ones that do not, then two-, three- and four-byte
  // UTF-8 sequences, and ends with an empty argument that must not vanish from the list.
  odd.process->args = {"quote\" back\\ slash/ tab\t nl\n ctl\x01 del\x7f", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
                       ""};
  odd.process->env = {{"A", "1"}, {"B", ""}, {"\xc3\xa9", "x"}};
  // An empty reason is still a reason: it has to come back as unhealthy with "", not as a missing
  // field.
  odd.health.status = HealthStatus::unhealthy("");
  markers.push_back(odd);
  InstanceMarker kernel = binary_marker("kernel");
  // The largest 64-bit value, 18446744073709551615, fits neither a signed 64-bit integer nor a
  // double exactly, so a detour through either type would break equality.
  kernel.process->start_ticks = UINT64_MAX;
  kernel.process->boot_id = "0f3c2a9e-5b1d-4c2e-9a7f-1e2d3c4b5a69";
  markers.push_back(kernel);
  for (const auto& m : markers) {
    auto text = write_marker_json(m);
    ASSERT_TRUE(text) << text.error();
    auto back = read_marker_json(*text);
    ASSERT_TRUE(back) << back.error() << "\n" << *text;
    EXPECT_EQ(*back, m) << *text;
    EXPECT_EQ(write_marker_json(*back).value(), *text);
  }
}

// Declared ahead of its definition because the next test already uses it.
std::string replaced(std::string text, std::string_view from, std::string_view to);

// The kernel's start of the process follows the other process fields; a marker without it (one
// written before it was recorded) keeps the layout it always had and reads without it.
TEST(MarkerJsonTest, KernelStartIsWrittenOnlyWhenRecorded) {
  InstanceMarker m = binary_marker("web");
  m.process->start_ticks = 123456;
  m.process->boot_id = "0f3c2a9e-5b1d-4c2e-9a7f-1e2d3c4b5a69";
  const std::string text = write_marker_json(m).value();
  EXPECT_NE(text.find("\"stderr_path\": \"/data/services/web/stderr.log\",\n    \"start_ticks\": 123456,\n"
                      "    \"boot_id\": \"0f3c2a9e-5b1d-4c2e-9a7f-1e2d3c4b5a69\"\n  },"),
            std::string::npos)
      << text;
  auto old = read_marker_json(kBinaryText);
  ASSERT_TRUE(old) << old.error();
  EXPECT_FALSE(old->process->start_ticks);
  EXPECT_FALSE(old->process->boot_id);
  // An explicit null reads like an absent key, and the two keys are placed before `pid` to show
  // that their position does not matter.
  auto nulls = read_marker_json(
      replaced(kBinaryText, "\"pid\": 4242,", "\"start_ticks\": null, \"boot_id\": null, \"pid\": 4242,"));
  ASSERT_TRUE(nulls) << nulls.error();
  EXPECT_FALSE(nulls->process->start_ticks);
  // The column is that of the number's last character: four spaces, the quoted key up to column
  // 17, a colon and a space put `-1` in columns 20 and 21.
  auto negative = read_marker_json(replaced(kBinaryText, "\"pid\": 4242,", "\"start_ticks\": -1, \"pid\": 4242,"));
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error(), "invalid value: integer `-1`, expected u64 at line 6 column 21");
}

TEST(MarkerJsonTest, EscapesOnlyQuotesBackslashesAndControls) {
  InstanceMarker m = binary_marker("web");
  m.process->args = {"q\" b\\ s/ \b\f\n\r\t \x01\x1f caf\xc3\xa9"};
  m.process->env.clear();
  auto text = write_marker_json(m);
  ASSERT_TRUE(text);
  // In a raw string the backslashes are literal, so this is the escaped text as it stands in the
  // file.
  EXPECT_NE(text->find(R"("q\" b\\ s/ \b\f\n\r\t \u0001\u001f café")"), std::string::npos) << *text;
  // Empty containers stay on one line, without a line break between their brackets.
  EXPECT_NE(text->find("\"env\": {},\n    \"args\""), std::string::npos);
  m.process->args.clear();
  EXPECT_NE(write_marker_json(m)->find("\"args\": [],\n"), std::string::npos);
}

// Fractions grow in groups of three digits: .5 becomes .500, and .00025 needs a second group and
// becomes .000250.
TEST(MarkerJsonTest, TimesUseTheFewestFractionDigits) {
  InstanceMarker m = static_marker("site");
  m.created_at = at("2026-01-02T03:04:05.5Z");
  m.updated_at = at("2026-01-02T03:04:05.00025Z");
  auto text = write_marker_json(m).value();
  EXPECT_NE(text.find("\"created_at\": \"2026-01-02T03:04:05.500Z\""), std::string::npos);
  EXPECT_NE(text.find("\"updated_at\": \"2026-01-02T03:04:05.000250Z\""), std::string::npos);
}

TEST(MarkerJsonTest, PathThatIsNotUtf8CannotBeWritten) {
  InstanceMarker m = binary_marker("web");
  // The byte 0xff cannot occur in UTF-8, yet it is legal in a Linux file name, so a path can hold
  // it.
  m.process->stdout_path = "/data/\xff/stdout.log";
  auto text = write_marker_json(m);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "path contains invalid UTF-8 characters");
}

// Replaces the first occurrence of `from` in `text`.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  // Without this check a search text that no longer matches the sample would leave the input
  // unedited, and the caller would test the wrong thing.
  EXPECT_NE(at, std::string::npos) << from;
  // The guard matters because std::string::replace throws when the position is npos.
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Each call starts from the untouched sample, so edits do not add up. Only the first match
// changes, which is why `"web"` hits the service name.
std::string sample_with(std::string_view from, std::string_view to) { return replaced(kBinaryText, from, to); }

// Each block edits one spot and checks the parsed value where the edit could alter it.
TEST(MarkerJsonTest, ReaderAcceptsTheLenientForms) {
  // Extra keys anywhere, reordered status members, null reasons, offsets and a space separator.
  auto m = read_marker_json(sample_with("\"pid\": 4242,", "\"extra\": {\"a\": [1, {\"b\": null}]}, \"pid\": 4242,"));
  ASSERT_TRUE(m) << m.error();
  m = read_marker_json(
      sample_with("\"status\": \"unhealthy\",\n    \"status_reason\": \"Request timed out\",",
                  "\"status_reason\": \"Request timed out\", \"status\": \"unhealthy\", \"note\": 1,"));
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->health.status, HealthStatus::unhealthy("Request timed out"));
  m = read_marker_json(sample_with("\"status\": \"unhealthy\",\n    \"status_reason\": \"Request timed out\",",
                                   "\"status\": \"healthy\", \"status_reason\": null,"));
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->health.status, HealthStatus::healthy());
  // 05:04:05 at offset +02:00 is 03:04:05 in UTC, so the instant is the same as in the unedited
  // sample.
  m = read_marker_json(sample_with("\"2026-01-02T03:04:05.124012Z\"", "\"2026-01-02 05:04:05.124012+02:00\""));
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->created_at, at("2026-01-02T03:04:05.124012Z"));
  m = read_marker_json(sample_with("\"LOG_LEVEL\": \"info\"", "\"K\": \"first\", \"K\": \"second\""));
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->process->env.at("K"), "second");
  // 4294967295 is the largest value an unsigned 32-bit pid can hold.
  m = read_marker_json(sample_with("\"pid\": 4242", "\"pid\": 4294967295"));
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->process->pid, 4294967295u);
  m = read_marker_json(sample_with("\"port\": 8080", "\"port\": null"));
  ASSERT_TRUE(m) << m.error();
  EXPECT_FALSE(m->process->port);
  m = read_marker_json(sample_with("\"web\"", "\"w\\u00e9b\\ud83d\\ude00\\/\""));
  ASSERT_TRUE(m) << m.error();
  // The literal is split because a hex escape takes as many hex digits as follow: \xa9 directly
  // before b would be read as \xa9b.
  EXPECT_EQ(m->service_name,
            "w\xc3\xa9"
            "b\xf0\x9f\x98\x80/");
  // Optional members may be left out entirely. The text reads without error although a binary
  // service needs a process; only the separate validate() call reports that.
  m = read_marker_json(
      "{\"service_name\":\"a\",\"service_type\":\"binary\",\"service_runtime_hash\":\"h\","
      "\"health\":{\"status\":\"unknown\",\"consecutive_failures\":0},"
      "\"restart\":{\"count\":0,\"consecutive_failures\":0},"
      "\"created_at\":\"2026-01-02T03:04:05Z\",\"updated_at\":\"2026-01-02T03:04:05Z\"}");
  ASSERT_TRUE(m) << m.error();
  EXPECT_FALSE(m->process);
  EXPECT_FALSE(m->static_info);
  EXPECT_EQ(m->validate().error(), "Binary service missing process information");
}

TEST(MarkerJsonTest, ReaderErrorsNameTheFaultAndWhereReadingStopped) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::string cut = std::string(kBinaryText).substr(0, 40);
  // Positions show how far reading got. A bad scalar is reported at its last character, so `-1` in
  // columns 12 and 13 gives 13. A container of the wrong type is reported at its opening bracket,
  // a repeated key at the colon after it, and a missing field at the brace closing its object. The
  // status and its reason are matched at that brace too, since they may come in either order. In
  // the last row six characters precede the brackets, so column 134 is the 128th `[`; skipped
  // values count towards the depth limit as well.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{}", "missing field `service_name` at line 1 column 2"},
      {"[]", "invalid type: sequence, expected struct InstanceMarker at line 1 column 1"},
      {cut, "EOF while parsing a string at line 3 column 13"},
      {std::string(kBinaryText) + " {}", "trailing characters at line 35 column 3"},
      {sample_with(",\n  \"updated_at\": \"2026-01-02T03:05:15.503217Z\"", ""),
       "missing field `updated_at` at line 34 column 1"},
      {replaced(sample_with("\"restart\"", "\"restart_\""), "\"created_at\"", "\"created__\""),
       "missing field `restart` at line 35 column 1"},
      {sample_with("\"updated_at\"", "\"created_at\""), "duplicate field `created_at` at line 34 column 15"},
      {sample_with("\"pid\": 4242", "\"pid\": -1"), "invalid value: integer `-1`, expected u32 at line 6 column 13"},
      {sample_with("\"pid\": 4242", "\"pid\": 1.5"),
       "invalid type: floating point `1.5`, expected u32 at line 6 column 14"},
      {sample_with("\"port\": 8080", "\"port\": 65536"),
       "invalid value: integer `65536`, expected u16 at line 7 column 17"},
      {sample_with("\"pid\": 4242", "\"pid\": null"), "invalid type: null, expected u32 at line 6 column 15"},
      {sample_with("\"status\": \"unhealthy\"", "\"status\": \"Healthy\""),
       "unknown variant `Healthy`, expected one of `unknown`, `healthy`, `unhealthy` at line 21 column 23"},
      {sample_with("    \"status_reason\": \"Request timed out\",\n", ""),
       "missing field `status_reason` at line 25 column 3"},
      {sample_with("\"status\": \"unhealthy\"", "\"status\": \"healthy\""),
       "invalid value: `status_reason` must be null for status `healthy` at line 26 column 3"},
      {sample_with("\"status\": \"unhealthy\",", "\"status\": \"unhealthy\", \"status\": \"unknown\","),
       "duplicate field `status` at line 21 column 36"},
      {sample_with("\"2026-01-02T03:04:05.124012Z\"", "\"yesterday\""),
       "invalid value: string \"yesterday\", expected an RFC 3339 date and time at line 33 column 27"},
      {sample_with("\"args\": [", "\"args\": {"), "invalid type: map, expected a sequence at line 12 column 13"},
      {sample_with("\"web\",", "\"web\""), "expected `,` or `}` at line 3 column 3"},
      {"{\"service_name\": \"a\x01\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 20"},
      {"{\"a\": " + std::string(200, '[') + std::string(200, ']') + "}",
       "recursion limit exceeded at line 1 column 134"},
  };
  for (const auto& c : cases) {
    auto m = read_marker_json(c.text);
    // Stops at the first text that parses by mistake, because error() may not be read from a
    // successful result.
    ASSERT_FALSE(m) << c.error;
    EXPECT_EQ(m.error(), c.error);
  }
}

}  // namespace
}  // namespace corvane
