// A static server on 127.0.0.1 (any free port) run by its own io_context threads, for tests.
#pragma once

#include <boost/asio.hpp>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "http_server/test_client.h"
#include "reconciler/static_server/compressor.h"
#include "reconciler/static_server/static_server.h"

namespace corvane::static_server::testing {

using http_server::testing::Connection;
using http_server::testing::RawResponse;
using http_server::testing::request;
using http_server::testing::run_command;

class TestServer {
 public:
  TestServer() : guard_(io_.get_executor()) {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~TestServer() {
    server_.reset();
    guard_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
    // File reads still running on the pool hold executors of io_: they must end before io_ does.
    pool_.join();
  }

  Status start(StaticServerConfig config) {
    config.address = "127.0.0.1";
    auto server = StaticServer::start(io_.get_executor(), std::move(config), pool_.get_executor());
    if (!server) return fail(server.error());
    server_ = std::move(*server);
    return {};
  }
  std::uint16_t port() const { return server_->port(); }
  StaticServer& server() { return *server_; }
  boost::asio::io_context& io() { return io_; }

  // Runs shutdown(grace) and returns how long it took.
  std::chrono::milliseconds shutdown(std::chrono::milliseconds grace) {
    auto begin = std::chrono::steady_clock::now();
    auto done = boost::asio::co_spawn(io_, server_->shutdown(grace), boost::asio::use_future);
    done.get();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
  }

 private:
  boost::asio::io_context io_;
  boost::asio::thread_pool pool_{2};  // destroyed before io_
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
  std::shared_ptr<StaticServer> server_;
};

// Bytes that do not compress (xorshift), in the order a seed gives.
inline std::string noise(std::size_t size, std::uint64_t seed) {
  std::string out(size, '\0');
  for (auto& c : out) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    c = static_cast<char>(seed >> 32);
  }
  return out;
}

// Waits (up to 30 s) until a compressing reader more than `before` counted ended, and returns the
// tally then.
inline CompressionTally after_a_reader_ends(CompressionTally before) {
  CompressionTally now = compression_tally();
  for (int i = 0; i < 3000 && now.finished + now.abandoned == before.finished + before.abandoned; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    now = compression_tally();
  }
  return now;
}

}  // namespace corvane::static_server::testing
