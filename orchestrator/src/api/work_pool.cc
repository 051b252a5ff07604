#include "api/work_pool.h"

#include <boost/asio/thread_pool.hpp>

namespace corvane::api {

async::BlockingExecutor api_work_pool() {
  static auto* pool = new boost::asio::thread_pool(2);  // lives as long as the process
  return pool->get_executor();
}

}  // namespace corvane::api
