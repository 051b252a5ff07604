// A binary service end to end: its archive is downloaded from a real HTTP server and unpacked, its
// program runs with its output relayed into rotated logs, and stop ends its whole process group.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "reconciler/controller/archive_fixtures.h"
#include "reconciler/controller/start_fixture.h"
#include "reconciler/controller/test_http_server.h"
#include "util/log.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Equals the 26214400 bytes that kPrinter asks of head.
constexpr std::size_t kBulk = 25 * 1024 * 1024;
const std::string kYesLine = "the quick brown fox jumps over the lazy dog 0123456789";

// What `yes LINE | head -c N` writes.
std::string yes_bytes(const std::string& line, std::size_t n) {
  std::string out;
  out.reserve(n + line.size() + 1);
  while (out.size() < n) out += line + "\n";
  // Cuts the last line as head does. With the 55 bytes of kYesLine and its newline, 25 MiB holds
  // 476625 whole lines and 25 bytes more, so the text ends in "the quick brown fox jumps".
  out.resize(n);
  return out;
}

// The first printf mixes CR LF line ends, empty lines, invalid UTF-8 and a CR inside a line. The
// final exec replaces the shell, so the same pid lives on with stdout closed and stderr open.
const char* const kPrinter =
    "#!/bin/sh\n"
    "printf 'one\\r\\ntwo\\r\\n\\r\\n\\nbad \\377\\376 bytes\\r\\nlone\\rcr\\n'\n"
    "echo 'to stderr' >&2\n"
    "yes '"
    "the quick brown fox jumps over the lazy dog 0123456789"
    "' | head -c 26214400\n"
    "printf 'last line without newline'\n"
    "exec >&-\n"  // stdout ends here: its last line gets its newline
    "exec sleep 1000\n";

// The sleep runs in the background because a trap waits for a foreground command to end, while
// wait is interrupted at once. The handler leaves the sleep alone, so stop itself must reach that
// process.
const char* const kTrapper =
    "#!/bin/sh\n"
    "trap 'echo terminated > stopped-by-term; exit 0' TERM\n"
    "sleep 1000 &\n"
    "echo $! > child.pid\n"
    "wait\n";

// An ignored signal stays ignored in child processes, so neither the shell nor its sleep reacts to
// TERM; the loop keeps the shell itself alive.
const char* const kStubborn =
    "#!/bin/sh\n"
    "trap '' TERM\n"
    "sleep 1000 &\n"
    "echo $! > child.pid\n"
    "while :; do sleep 0.1; done\n";

class BinaryServiceTest : public StartFixture {
 protected:
  BinaryServiceTest() {
    // The scripts carry mode 0644, so a successful start also shows that the archive need not mark
    // its program executable.
    build_archive(tmp_ / "app.tar.gz", "tar.gz",
                  {{"bin", "dir", "", 0755},
                   {"bin/printer.sh", "file", kPrinter, 0644},
                   {"bin/trapper.sh", "file", kTrapper, 0644},
                   {"bin/stubborn.sh", "file", kStubborn, 0644}});
    server_.set("/app.tar.gz", TestResponse{.body = read_file(tmp_ / "app.tar.gz")});
  }

  Service binary_service(const std::string& name, const std::string& program) {
    Service service;
    service.name = name;
    service.label = name;
    service.source = server_.url("/app.tar.gz");
    service.shutdown_timeout = "1s";
    ServiceConfig::Binary binary;
    binary.binary = program;
    service.config.shape = binary;
    return service;
  }

  // Starts the service, going through its background download first.
  ServiceInstance start_running(const Service& service) {
    // The first start begins the download and reports that as an error; the second has to succeed.
    // If it fails, callers get an empty instance and stop at their pid check.
    auto first = start(service);
    EXPECT_FALSE(first);
    if (first) return *first;
    EXPECT_EQ(first.error().to_string(), "Service '" + service.name + "' error: Download started in background");
    EXPECT_TRUE(eventually([&] { return !controller_->is_downloading(service.name); }));
    auto started = start(service);
    if (!started) ADD_FAILURE() << started.error().to_string();
    return started.value_or(ServiceInstance{});
  }

  std::uint32_t child_pid(const std::string& name) {
    const fs::path file = service_dir(name) / "child.pid";
    // The shell creates child.pid before echo writes to it, so waiting for the file to exist would
    // not be enough.
    EXPECT_TRUE(eventually([&] { return !read_file(file).empty(); }));
    return static_cast<std::uint32_t>(std::stoul(read_file(file)));
  }

  TestHttpServer server_;
};

TEST_F(BinaryServiceTest, OutputIsStoredByteForByteAndRotatedAtTheLimit) {
  const Service service = binary_service("printer", "bin/printer.sh");
  const ServiceInstance instance = start_running(service);
  ASSERT_TRUE(instance.status.pid);

  // CR LF is stored as LF, the lone CR and the invalid bytes stay, and the cut last line of yes
  // runs straight into "last line".
  const std::string expected = std::string("one\ntwo\n\n\nbad \377\376 bytes\nlone\rcr\n") +
                               yes_bytes(kYesLine, kBulk) + "last line without newline\n";
  const fs::path log = service_dir("printer") / "stdout.log";
  auto stored = [&] { return read_file(log.string() + ".2") + read_file(log.string() + ".1") + read_file(log); };
  ASSERT_TRUE(eventually([&] { return stored().size() >= expected.size(); }, 60s));
  // Compared with == inside EXPECT_TRUE, as EXPECT_EQ would print both texts of over 25 MiB on a
  // difference.
  EXPECT_TRUE(stored() == expected) << "stdout.log differs from what the program wrote";
  // Each older file ends with the whole line that crossed the limit.
  for (const char* older : {".2", ".1"}) {
    const std::string file = read_file(log.string() + older);
    EXPECT_GE(file.size(), ServiceController::kLogSizeLimit) << older;
    // A file one byte short of the limit can still take a whole line of 55 bytes and then exceeds
    // the limit by 54, which is kYesLine.size().
    EXPECT_LE(file.size(), ServiceController::kLogSizeLimit + kYesLine.size()) << older;
    EXPECT_TRUE(file.ends_with(kYesLine + "\n")) << older;
  }
  EXPECT_FALSE(fs::exists(log.string() + ".3"));
  EXPECT_EQ(read_file(service_dir("printer") / "stderr.log"), "to stderr\n");

  // The program goes on running after its stdout closed: the relay keeps reading stderr.
  EXPECT_FALSE(process_gone(*instance.status.pid));
  ASSERT_TRUE(run(controller_->stop(service, 30s)));
  EXPECT_TRUE(eventually([&] { return process_gone(*instance.status.pid); }));
  EXPECT_FALSE(fs::exists(service_dir("printer") / "instance.json"));
}

TEST_F(BinaryServiceTest, StopEndsTheWholeGroupWhetherItHonoursTermOrNot) {
  struct Case {
    std::string name, program;
    bool honours_term;
  } cases[] = {{"trapper", "bin/trapper.sh", true}, {"stubborn", "bin/stubborn.sh", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log::CaptureSink logs;
    const Service service = binary_service(c.name, c.program);
    const ServiceInstance instance = start_running(service);
    ASSERT_TRUE(instance.status.pid);
    // The scripts set their trap before they write child.pid, so once this returns the stop cannot
    // overtake the trap.
    const std::uint32_t grandchild = child_pid(c.name);

    auto stopped = run(controller_->stop(service, 30s));
    ASSERT_TRUE(stopped) << stopped.error().to_string();
    EXPECT_TRUE(logs.contains(log::Level::Info, kControllerTarget, "Service '" + c.name + "' stopped successfully"));
    EXPECT_TRUE(logs.contains(log::Level::Debug, kControllerTarget,
                              "Stopping service '" + c.name + "' with timeout: service=1s, forced=30s, effective=1s"));
    EXPECT_TRUE(eventually([&] { return process_gone(*instance.status.pid); }));
    EXPECT_TRUE(eventually([&] { return process_gone(grandchild); }));
    EXPECT_EQ(read_file(service_dir(c.name) / "stopped-by-term"), c.honours_term ? "terminated\n" : "");
    EXPECT_FALSE(fs::exists(service_dir(c.name) / "instance.json"));
  }
}

}  // namespace
}  // namespace corvane::testing
