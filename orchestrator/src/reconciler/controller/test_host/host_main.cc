// A stand-in for the orchestrator's process in tests that kill it: starts one binary service
// through a ServiceController, prints "started {pid}" on its standard output, and then waits to be
// killed.
//
//   controller_test_host DATA_DIR CACHE_DIR NAME SOURCE BINARY [ARG...]
//
// The service's archive must already be unpacked in the cache (the test puts it there).
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "reconciler/controller/service_controller.h"
#include "reconciler/store/instance_store.h"
#include "util/async/async_test_util.h"
#include "util/async/runtime.h"

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s DATA_DIR CACHE_DIR NAME SOURCE BINARY [ARG...]\n", argv[0]);
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  corvane::async::Runtime runtime(corvane::async::Runtime::Options{2, 2});
  auto store = corvane::InstanceStore::create(argv[1]);
  if (!store) {
    std::fprintf(stderr, "%s\n", store.error().to_string().c_str());
    return 1;
  }
  corvane::ServiceController controller(*store, argv[1], argv[2],
                                        corvane::ControllerContext{runtime.executor(), runtime.blocking()});
  corvane::Service service;
  service.name = argv[3];
  service.label = argv[3];
  service.source = argv[4];
  corvane::ServiceConfig::Binary binary;
  binary.binary = argv[5];
  for (int i = 6; i < argc; ++i) binary.args.emplace_back(argv[i]);
  service.config.shape = binary;
  auto started = corvane::async::testing::block_on(runtime.executor(), controller.start(service));
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().to_string().c_str());
    return 1;
  }
  std::printf("started %u\n", started->status.pid.value_or(0));
  std::fflush(stdout);
  for (;;) ::pause();
}
