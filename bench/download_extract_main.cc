// Driver for measuring a whole archive download and unpacking through the controller: calls
// download_and_extract for a service whose source is <url>, waits for its task, and prints the
// elapsed time and the process's peak resident set size.
//   download_extract_main <url> <work directory>
#include <sys/resource.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "reconciler/controller/service_controller.h"
#include "util/async/runtime.h"

namespace {

template <class T>
T block_on(corvane::async::Runtime& rt, boost::asio::awaitable<T> task) {
  return boost::asio::co_spawn(rt.executor(), std::move(task), boost::asio::use_future).get();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <url> <work directory>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path work = argv[2];
  std::filesystem::create_directories(work / "cache");
  corvane::async::Runtime rt;
  auto store = corvane::InstanceStore::create(work / "data");
  if (!store) {
    std::fprintf(stderr, "%s\n", store.error().to_string().c_str());
    return 1;
  }
  corvane::ServiceController controller(*store, work / "data", work / "cache",
                                        corvane::ControllerContext{rt.executor(), rt.blocking()});
  corvane::Service service;
  service.name = "bench";
  service.source = argv[1];
  const auto start = std::chrono::steady_clock::now();
  auto first = block_on(rt, controller.download_and_extract(service));
  while (controller.is_downloading(service.name)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto result = block_on(rt, controller.download_and_extract(service));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("download+extract seconds=%.3f peak_rss_kib=%ld\n", seconds, usage.ru_maxrss);
  if (!result) {
    std::fprintf(stderr, "first call: %s\nlast call: %s\n", first ? "ok" : first.error().to_string().c_str(),
                 result.error().to_string().c_str());
    return 1;
  }
  std::printf("extracted: %s\n", result->c_str());
  return 0;
}
