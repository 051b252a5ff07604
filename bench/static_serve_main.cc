// Serves a directory with the static server until SIGINT or SIGTERM, for bench/static_vs_nginx.sh.
//   static_serve_main <content_dir> <port> [threads]
// Listens on 127.0.0.1; `threads` event loops (one io_context and thread each, connections dealt
// out in turn, as nginx has one event loop per worker) and as many threads for file work.
#include <boost/asio.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "reconciler/static_server/static_server.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <content_dir> <port> [threads]\n", argv[0]);
    return 2;
  }
  const int threads = argc > 3 ? std::max(1, std::atoi(argv[3])) : 2;
  std::vector<std::unique_ptr<boost::asio::io_context>> loops;
  std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guards;
  std::vector<boost::asio::any_io_executor> executors;
  for (int i = 0; i < threads; ++i) {
    loops.push_back(std::make_unique<boost::asio::io_context>(1));
    guards.push_back(boost::asio::make_work_guard(*loops.back()));
    executors.push_back(loops.back()->get_executor());
  }
  auto& io = *loops.front();
  boost::asio::thread_pool blocking(static_cast<std::size_t>(threads));
  corvane::static_server::StaticServerConfig config;
  config.service_name = "bench";
  config.address = "127.0.0.1";
  config.port = static_cast<std::uint16_t>(std::atoi(argv[2]));
  config.content_dir = argv[1];
  auto server =
      corvane::static_server::StaticServer::start(io.get_executor(), config, blocking.get_executor(), executors);
  if (!server) {
    std::fprintf(stderr, "%s\n", server.error().to_string().c_str());
    return 1;
  }
  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](auto, int) {
    boost::asio::co_spawn(io, (*server)->shutdown(std::chrono::seconds(1)), [&](std::exception_ptr) {
      for (auto& loop : loops) loop->stop();
    });
  });
  std::vector<std::thread> pool;
  for (int i = 1; i < threads; ++i) pool.emplace_back([&, i] { loops[static_cast<std::size_t>(i)]->run(); });
  io.run();
  for (auto& t : pool) t.join();
  blocking.join();
  return 0;
}
