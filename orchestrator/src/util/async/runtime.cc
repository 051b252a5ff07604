#include "util/async/runtime.h"

#include <sys/resource.h>

#include <csignal>

#include <algorithm>

namespace corvane::async {

namespace {

// A write to a closed socket or pipe must fail with EPIPE, not end the process: every host of the
// run time gets SIGPIPE ignored (a process-wide setting). Children get the default back
// when they are spawned.
void ignore_sigpipe() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

// Sockets of the servers, files of the services and the orchestrator's own work share one
// descriptor table: the soft limit (often 1024) is raised to the hard one, as far as allowed.
void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options)
    : io_(static_cast<int>(std::max<std::size_t>(options.io_threads, 1))),
      keep_running_(io_.get_executor()),
      core_(boost::asio::make_strand(io_)),
      pool_(std::max<std::size_t>(options.blocking_threads, 1)) {
  ignore_sigpipe();
  raise_descriptor_limit();
  const std::size_t threads = std::max<std::size_t>(options.io_threads, 1);
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
  keep_running_.reset();
  io_.stop();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
  pool_.stop();
  pool_.join();
}

}  // namespace corvane::async
