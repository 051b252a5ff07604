#include "util/async/curl_transfer.h"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <memory>
#include <string>

#include "util/async/async_test_util.h"
#include "util/async/wait_or_timeout.h"

namespace corvane::async {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

Easy get_of(const std::string& url) {
  curl_global_init_once();
  Easy easy(curl_easy_init(), curl_easy_cleanup);
  curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy.get(), CURLOPT_PROXY, "");
  return easy;
}

std::string url_of(const tcp::acceptor& acceptor) {
  return "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/";
}

// Reads one request head from a connection accepted on `acceptor`, then answers `answer`, or
// (when it is empty) reads on until the client closes; `closed` tells that it did.
asio::awaitable<void> serve_one(tcp::acceptor& acceptor, std::string answer, bool& closed) {
  tcp::socket peer = co_await acceptor.async_accept(asio::use_awaitable);
  asio::streambuf head;
  co_await asio::async_read_until(peer, head, "\r\n\r\n", asio::use_awaitable);
  if (!answer.empty()) {
    co_await asio::async_write(peer, asio::buffer(answer), asio::use_awaitable);
    co_return;
  }
  char byte;
  auto reading =
      wait_or_timeout(peer.async_read_some(asio::buffer(&byte, 1), asio::as_tuple(asio::use_awaitable)), 30s);
  auto read = co_await std::move(reading);
  closed = read && std::get<0>(*read) == asio::error::eof;
}

// On a one-thread io_context that has no other thread to lend: the transfers complete there,
// and run_all returns only once the transfers have left nothing behind.
TEST(CurlTransfer, CompletesOnTheEventLoopAlone) {
  testing::run_all([]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    tcp::acceptor acceptor(executor, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    bool unused = false;
    asio::co_spawn(executor, serve_one(acceptor, "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n", unused),
                   asio::detached);
    Easy answered = get_of(url_of(acceptor));
    Result<CURLcode> ok = co_await perform_transfer(answered.get());
    EXPECT_EQ(ok.value_or(CURLE_FAILED_INIT), CURLE_OK);
    long status = 0;
    curl_easy_getinfo(answered.get(), CURLINFO_RESPONSE_CODE, &status);
    EXPECT_EQ(status, 204);

    const std::string refused_url = url_of(acceptor);
    acceptor.close();
    Easy refused = get_of(refused_url);
    Result<CURLcode> failed = co_await perform_transfer(refused.get());
    EXPECT_EQ(failed.value_or(CURLE_OK), CURLE_COULDNT_CONNECT);
  }());
}

// A caller that stops waiting ends the transfer at once: the server sees the connection closed
// although curl itself has no limit.
TEST(CurlTransfer, ACancelledTransferClosesItsConnection) {
  testing::run_all([]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    tcp::acceptor acceptor(executor, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    auto closed = std::make_shared<bool>(false);
    asio::co_spawn(
        executor, [&acceptor, closed]() -> asio::awaitable<void> { co_await serve_one(acceptor, "", *closed); },
        asio::detached);
    Easy hung = get_of(url_of(acceptor));
    auto waiting = wait_or_timeout(perform_transfer(hung.get()), 300ms);
    std::optional<Result<CURLcode>> ended = co_await std::move(waiting);
    EXPECT_FALSE(ended.has_value());
    auto server_saw = [closed]() -> asio::awaitable<bool> {
      while (!*closed) co_await testing::pause(10ms);
      co_return true;
    };
    auto noticed = wait_or_timeout(server_saw(), 30s);
    std::optional<bool> saw = co_await std::move(noticed);
    EXPECT_TRUE(saw.has_value()) << "the connection stayed open";
  }());
}

}  // namespace
}  // namespace corvane::async
