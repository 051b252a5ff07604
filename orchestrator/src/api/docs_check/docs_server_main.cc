// A control API on 127.0.0.1 (a free port) over a fake orchestrator, for the document's and the
// reference page's node tests: prints the port on a line of its own, serves until its standard
// input ends, then stops.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "api/api_test_util.h"

int main() {
  using namespace corvane::api::testing;
  TestApi api(loopback_config(), std::make_shared<FakeOrchestrator>());
  const std::uint16_t port = api.port();
  if (port == 0) {
    std::fprintf(stderr, "docs_server: the API did not start\n");
    return 1;
  }
  std::printf("%u\n", static_cast<unsigned>(port));
  std::fflush(stdout);
  for (std::string line; std::getline(std::cin, line);) {
  }
  return api.stop() ? 0 : 1;
}
