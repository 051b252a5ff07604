// An io_context whose threads poll their reactor all the time, as a daemon's run time does on a
// busy machine: four threads run it while another opens and closes sockets on it and posts work.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <thread>
#include <vector>

namespace corvane::testing {

class BusyReactor {
 public:
  BusyReactor() : guard_(io_.get_executor()) {
    for (int i = 0; i < 4; ++i) threads_.emplace_back([this] { io_.run(); });
    churner_ = std::thread([this] {
      while (!done_.load()) {
        boost::asio::ip::tcp::socket socket(io_);
        boost::system::error_code ignored;
        socket.open(boost::asio::ip::tcp::v4(), ignored);
        boost::asio::post(io_, [] {});
        socket.close(ignored);
      }
    });
  }
  ~BusyReactor() {
    done_.store(true);
    churner_.join();
    guard_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  BusyReactor(const BusyReactor&) = delete;
  BusyReactor& operator=(const BusyReactor&) = delete;

  boost::asio::io_context::executor_type executor() { return io_.get_executor(); }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
  std::thread churner_;
  std::atomic<bool> done_{false};
};

}  // namespace corvane::testing
