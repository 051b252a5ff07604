// A marker that cannot be read for an I/O error is neither "no instance" nor "corrupt": a fresh
// reconciler (its store's cache empty, as after a restart of the orchestrator) that meets such a
// marker of a running service stops nothing, starts nothing and removes nothing, with the error
// injected where the store opens its files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "reconciler/loop/loop_fixture.h"
#include "reconciler/store/marker_file.h"
#include "util/log.h"

namespace corvane {
namespace {

using Kind = ReconcileAction::Kind;
using testing::process_gone;

// The open that fails: the service directory "svc" or the marker file inside it, with `fault`.
struct Fault {
  bool directory = false;
  int error = 0;
};
Fault fault;

bool names_service_dir(int at) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", at);
  char target[4096];
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = '\0';
  return std::string_view(target).ends_with("/services/svc");
}

int failing_openat(int at, const char* name, int flags) {
  const bool hit = fault.directory ? std::strcmp(name, "svc") == 0 && (flags & O_DIRECTORY) != 0
                                   : std::strcmp(name, kMarkerFileName) == 0 && names_service_dir(at);
  if (hit && fault.error != 0) {
    errno = fault.error;
    return -1;
  }
  return ::openat(at, name, flags);
}

class UnreadableMarkerTest : public testing::LoopFixture {
 protected:
  ~UnreadableMarkerTest() override { set_marker_openat(nullptr); }
};

TEST_F(UnreadableMarkerTest, NothingActsOnAMarkerThatCannotBeRead) {
  Service svc = script_service("svc", "exec sleep 60");
  set_services({svc});
  ASSERT_TRUE(find(pass(), "svc", Kind::Start));
  const std::uint32_t pid = pid_of("svc");
  ASSERT_NE(pid, 0u);
  const std::filesystem::path marker_file = tmp_ / "data" / "services" / "svc" / kMarkerFileName;

  const struct Case {
    const char* what;
    Fault fault;
    std::string error;
  } cases[] = {
      {"the marker file, EMFILE", {false, EMFILE}, "Too many open files"},
      {"the marker file, EACCES", {false, EACCES}, "Permission denied"},
      {"the service directory, EACCES", {true, EACCES}, "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log::CaptureSink sink;
    // A fresh reconciler over the same directories: nothing of the marker is cached.
    Reconciler fresh = build(config()).value();
    auto manifest = std::make_shared<Manifest>();
    manifest->version = "1";
    manifest->services["svc"] = svc;
    fresh.set_manifest(manifest);
    fault = c.fault;
    set_marker_openat(&failing_openat);

    for (int round = 0; round < 2; ++round) {
      Result<std::vector<ReconcileResult>> results = run(fresh.reconcile());
      ASSERT_TRUE(results) << results.error().to_string();
      for (const ReconcileResult& r : *results) {
        EXPECT_EQ(r.action, ReconcileAction(Kind::Nothing)) << r.service_name << " " << r.action.debug_string();
      }
    }
    Result<std::optional<InstanceMarker>> loaded = fresh.store()->load("svc");
    ASSERT_FALSE(loaded);
    EXPECT_NE(loaded.error().to_string().find(c.error), std::string::npos) << loaded.error().to_string();
    // A start of the controller, as a start on request would make, refuses too.
    Result<ServiceInstance> started = run(fresh.controller()->start(svc));
    EXPECT_FALSE(started);

    set_marker_openat(nullptr);
    EXPECT_FALSE(process_gone(pid));
    EXPECT_TRUE(std::filesystem::exists(marker_file));
    EXPECT_EQ(pid_of("svc"), pid);
    std::size_t lines = 0;
    for (const log::Event& e : sink.events())
      lines += e.level == log::Level::Error && e.message.find(c.error) != std::string::npos;
    EXPECT_EQ(lines, 1u) << "a lasting failure is written once";
    // Once it reads again, the running instance is adopted as it is.
    Result<std::vector<ReconcileResult>> after = run(fresh.reconcile());
    ASSERT_TRUE(after);
    EXPECT_TRUE(find(*after, "svc", Kind::Nothing) || find(*after, "svc", Kind::HealthCheck));
    EXPECT_EQ(pid_of("svc"), pid);
    EXPECT_TRUE(sink.contains_text("The marker of service 'svc' no longer fails after "));
  }
}

}  // namespace
}  // namespace corvane
