// The control API's pool for its own CPU work on large requests and answers: reading JSON bodies
// into records and writing manifests and overrides as JSON. A body of 10 MiB takes a while; done
// on a connection's strand it would hold the API's threads, so that other requests wait and the
// time-out of that very request could not answer 408 at its limit.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <utility>

#include "util/async/runtime.h"

namespace corvane::api {

// The pool: two threads, for the whole process.
async::BlockingExecutor api_work_pool();

// Runs fn on the pool and resumes the caller on its own executor with fn's result.
template <class F>
auto on_work_pool(F fn) {
  return async::run_blocking(api_work_pool(), std::move(fn));
}

}  // namespace corvane::api
