// Serves a directory with the static server until SIGINT or SIGTERM, for bench/static_vs_nginx.sh.
//   static_serve_main <content_dir> <port> [threads]
// Listens on 127.0.0.1; `threads` I/O threads and as many threads for file work.
#include <boost/asio.hpp>

#include <cstdio>
#include <cstdlib>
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
  boost::asio::io_context io(threads);
  boost::asio::thread_pool blocking(static_cast<std::size_t>(threads));
  corvane::static_server::StaticServerConfig config;
  config.service_name = "bench";
  config.address = "127.0.0.1";
  config.port = static_cast<std::uint16_t>(std::atoi(argv[2]));
  config.content_dir = argv[1];
  auto server = corvane::static_server::StaticServer::start(io.get_executor(), config, blocking.get_executor());
  if (!server) {
    std::fprintf(stderr, "%s\n", server.error().to_string().c_str());
    return 1;
  }
  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](auto, int) {
    boost::asio::co_spawn(io, (*server)->shutdown(std::chrono::seconds(1)), [&](std::exception_ptr) { io.stop(); });
  });
  std::vector<std::thread> pool;
  for (int i = 1; i < threads; ++i) pool.emplace_back([&] { io.run(); });
  io.run();
  for (auto& t : pool) t.join();
  blocking.join();
  return 0;
}
