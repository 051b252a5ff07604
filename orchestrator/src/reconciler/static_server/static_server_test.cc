// Listener and connections of the static server over real loopback sockets.
#include "reconciler/static_server/static_server.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <csignal>
#include <filesystem>
#include <thread>
#include <cstdio>

#include "reconciler/static_server/compressor.h"
#include "reconciler/static_server/response_layers.h"
#include "http_server/test_client.h"
#include "reconciler/static_server/test_server.h"
#include "testing/temp_dir.h"
#include "util/log.h"
#include "util/text.h"

namespace corvane::static_server {
namespace {

using namespace std::chrono_literals;
using corvane::testing::read_file;
using corvane::testing::TempDir;
using corvane::testing::write_file;
using testing::after_a_reader_ends;
using testing::Connection;
using testing::noise;
using testing::request;
using testing::TestServer;

class StaticServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_ / "index.html", "<h1>root</h1>");
    std::string js;
    while (js.size() < 1024) js += "console.log('static server');\n";
    write_file(dir_ / "app.js", js);
    js_ = js;
  }
  StaticServerConfig config() {
    StaticServerConfig c;
    c.service_name = "web";
    c.content_dir = dir_.path();
    return c;
  }
  // Runs curl against the server and returns its standard output.
  std::string curl(std::uint16_t port, const std::string& args, const std::string& path) {
    std::string cmd = "curl -s --max-time 5 " + args + " 'http://127.0.0.1:" + std::to_string(port) + path + "'";
    return testing::run_command(cmd);
  }
  TempDir dir_;
  std::string js_;
};

TEST_F(StaticServerTest, ListensWhenTheStartSucceedsAndRefusesATakenPort) {
  log::CaptureSink sink;
  TestServer first;
  ASSERT_TRUE(first.start(config()));
  Connection c(first.port());
  EXPECT_TRUE(c.connected());
  EXPECT_TRUE(sink.contains(
      log::Level::Info, "corvane::reconciler::static_server",
      "Static server listening on http://127.0.0.1:" + std::to_string(first.port()) + " (max header size: 64KB)"));

  TestServer second;
  auto taken = config();
  taken.port = first.port();
  auto started = second.start(taken);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind(), CorvaneError::Kind::Service);
  EXPECT_EQ(started.error().service_name(), "web");
  const std::string prefix = "Failed to bind static server to 127.0.0.1:" + std::to_string(first.port()) + ": ";
  EXPECT_TRUE(started.error().message().starts_with(prefix)) << started.error().message();
  EXPECT_TRUE(sink.contains(log::Level::Warn, "corvane::reconciler::static_server", started.error().message()));
}

TEST_F(StaticServerTest, KeepsConnectionsAliveAndClosesOnRequest) {
  TestServer server;
  ASSERT_TRUE(server.start(config()));
  Connection c(server.port());
  ASSERT_TRUE(c.send("GET /app.js HTTP/1.1\r\nHost: a\r\n\r\nHEAD /app.js HTTP/1.1\r\nHost: a\r\n\r\n"));
  EXPECT_EQ(c.read_response().body, js_);
  auto head = c.read_response(true);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), std::to_string(js_.size()));
  ASSERT_TRUE(c.send("GET /index.html HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"));
  auto last = c.read_response();
  EXPECT_EQ(last.body, "<h1>root</h1>");
  EXPECT_EQ(last.header("connection"), "close");
  std::string rest;
  EXPECT_TRUE(c.read_to_end(rest));  // closed by the server
  EXPECT_EQ(rest, "");
}

// A request head of exactly `size` bytes, its last line "Connection: close".
std::string sized_head(std::size_t size) {
  const std::string start = "GET / HTTP/1.1\r\nHost: a\r\nX-Pad: ";
  const std::string end = "\r\nConnection: close\r\n\r\n";
  return start + std::string(size - start.size() - end.size(), 'p') + end;
}

TEST_F(StaticServerTest, RefusesOversizedAndMalformedHeads) {
  TestServer server;
  ASSERT_TRUE(server.start(config()));
  struct Case {
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: a\r\nX-Big: " + std::string(70000, 'x') + "\r\n\r\n", 431},
      // A long request line and long fields, each under the limit, together over it.
      {"GET /?" + std::string(40000, 'q') + " HTTP/1.1\r\nHost: a\r\nX-Big: " + std::string(40000, 'x') + "\r\n\r\n",
       431},
      {sized_head(65536), 200},
      {sized_head(65537), 431},
      {"GET / HTTP/1.1\r\nHost: a\r\nX-Fits: " + std::string(60000, 'x') + "\r\nConnection: close\r\n\r\n", 200},
      {"this is not http\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nBad Header\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    Connection conn(server.port());
    conn.send(c.request);
    auto r = conn.read_response();
    EXPECT_EQ(r.status, c.status) << c.request.substr(0, 40);
    std::string rest;
    EXPECT_TRUE(conn.read_to_end(rest)) << "connection left open";
  }
}

// Clients that ask for a file too large to be copied behind the head and leave at once: the send
// fails with EPIPE, and SIGPIPE, left at its default in this test, must not end the process.
TEST_F(StaticServerTest, SurvivesClientsThatLeaveDuringAFileDownload) {
  write_file(dir_ / "big.bin", std::string(4 << 20, 'b'));
  TestServer server;
  ASSERT_TRUE(server.start(config()));
  struct sigaction preset {};
  preset.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &preset, nullptr);
  for (int i = 0; i < 20; ++i) {
    Connection gone(server.port());
    ASSERT_TRUE(gone.send("GET /big.bin HTTP/1.1\r\nHost: a\r\n\r\n"));
  }
  for (int i = 0; i < 20; ++i) {
    Connection reader(server.port());
    ASSERT_TRUE(reader.send("GET /big.bin HTTP/1.1\r\nHost: a\r\n\r\n"));
    char buf[1024];
    ASSERT_GT(::recv(reader.fd(), buf, sizeof buf, 0), 0);
  }
  for (int i = 0; i < 400 && server.server().connection_count() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server.server().connection_count(), 0u);
  EXPECT_EQ(request(server.port(), "GET", "/big.bin").body.size(), 4u << 20);
}

// A client that stops reading an answer is dropped once the send has waited out its timeout; one
// that reads slowly but steadily gets the whole file.
TEST_F(StaticServerTest, ClosesConnectionsThatMakeNoSendProgress) {
  const std::size_t size = 16 << 20;
  write_file(dir_ / "big.bin", std::string(size, 'b'));
  TestServer server;
  auto c = config();
  c.send_timeout = 2s;  // far above the reader's pauses: a busy machine does not make it look stalled
  ASSERT_TRUE(server.start(c));

  Connection stuck(server.port(), 20000);
  ASSERT_TRUE(stuck.send("GET /big.bin HTTP/1.1\r\nHost: a\r\n\r\n"));
  for (int i = 0; i < 1000 && server.server().connection_count() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server.server().connection_count(), 0u) << "a reader that takes nothing keeps its connection";

  Connection steady(server.port(), 20000);
  ASSERT_TRUE(steady.send("GET /big.bin HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"));
  std::string got;
  char buf[256 * 1024];
  for (;;) {
    ssize_t n = ::recv(steady.fd(), buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
    std::this_thread::sleep_for(5ms);  // far less than the timeout between reads
  }
  const std::size_t body = got.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  EXPECT_EQ(got.size() - body - 4, size);
}

TEST_F(StaticServerTest, ClosesAConnectionWhoseHeadNeverEnds) {
  TestServer server;
  auto c = config();
  c.header_timeout = 300ms;
  ASSERT_TRUE(server.start(c));
  Connection conn(server.port());
  conn.send("GET / HTTP/1.1\r\nHost: a\r\nX-Slow: ");
  std::string rest;
  EXPECT_TRUE(conn.read_to_end(rest));
  EXPECT_EQ(rest, "");
  Connection idle(server.port());  // an idle keep-alive connection times out alike
  EXPECT_TRUE(idle.read_to_end(rest));
}

TEST_F(StaticServerTest, ShutdownClosesIdleAndStuckConnectionsWithinTheGrace) {
  TestServer server;
  ASSERT_TRUE(server.start(config()));  // header timeout 30 s: only the shutdown can end them
  const auto port = server.port();
  Connection idle(port);
  ASSERT_TRUE(idle.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n"));
  EXPECT_EQ(idle.read_response().status, 200);
  Connection stuck(port);
  ASSERT_TRUE(stuck.send("GET / HTTP/1.1\r\nHost: a\r\nX-Half: "));
  for (int i = 0; i < 200 && server.server().connection_count() < 2; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(server.server().connection_count(), 2u);
  std::this_thread::sleep_for(100ms);  // lets the server read the half-sent head

  auto took = server.shutdown(400ms);
  EXPECT_GE(took, 350ms);   // the stuck connection had its grace
  EXPECT_LT(took, 2000ms);  // and was closed after it
  EXPECT_EQ(server.server().connection_count(), 0u);
  std::string rest;
  EXPECT_TRUE(idle.read_to_end(rest));
  EXPECT_TRUE(stuck.read_to_end(rest));
  EXPECT_FALSE(Connection(port).connected());
  EXPECT_LT(server.shutdown(400ms), 100ms);  // a second call completes at once
}

TEST_F(StaticServerTest, ShutdownOfAnIdleServerIsImmediate) {
  TestServer server;
  ASSERT_TRUE(server.start(config()));
  Connection idle(server.port());
  ASSERT_TRUE(idle.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n"));
  EXPECT_EQ(idle.read_response().status, 200);
  EXPECT_LT(server.shutdown(3000ms), 1000ms);
  std::string rest;
  EXPECT_TRUE(idle.read_to_end(rest));
}

TEST_F(StaticServerTest, DroppingTheHandleStopsTheListener) {
  boost::asio::io_context io;
  auto started = StaticServer::start(io.get_executor(), [&] {
    auto c = config();
    c.address = "127.0.0.1";
    return c;
  }());
  ASSERT_TRUE(started);
  const auto port = (*started)->port();
  started->reset();
  io.run_for(200ms);
  EXPECT_FALSE(Connection(port).connected());
}

TEST_F(StaticServerTest, WorksWithARealClient) {
  TestServer server;
  ASSERT_TRUE(server.start(config()));
  const auto port = server.port();
  EXPECT_EQ(curl(port, "--compressed", "/app.js"), js_);
  EXPECT_EQ(curl(port, "-o /dev/null -w '%header{content-encoding}' -H 'Accept-Encoding: br'", "/app.js"), "br");
  EXPECT_EQ(curl(port, "--path-as-is -w '%{http_code}'", "/../../etc/passwd"), "404");
  EXPECT_EQ(curl(port, "--path-as-is -w '%{http_code}'", "/%2e%2e/%2e%2e/etc/passwd"), "404");
}

// A compressed answer is made and sent piece by piece: a file of many pieces (words, so that it
// compresses, and noise, so that some pieces do not) decodes to itself over both protocols.
TEST_F(StaticServerTest, StreamsCompressedAnswersThatDecodeToTheFile) {
  std::string file;
  for (int i = 0; file.size() < (3u << 20); ++i)
    file += "line " + std::to_string(i * 7919 % 100003) + " of the bundle\n";
  file += noise(1u << 20, 42);
  write_file(dir_ / "bundle.js", file);
  TempDir out;
  TestServer server;
  ASSERT_TRUE(server.start(config()));
  struct Case {
    std::string args;
    std::string encoding;
    std::string version;
  };
  const Case cases[] = {
      {"-H 'Accept-Encoding: gzip'", "gzip", "1.1"},
      {"-H 'Accept-Encoding: br'", "br", "1.1"},
      {"--http2-prior-knowledge -H 'Accept-Encoding: gzip'", "gzip", "2"},
      {"--http2-prior-knowledge -H 'Accept-Encoding: br'", "br", "2"},
  };
  for (const auto& c : cases) {
    const auto body = out / "body";
    std::filesystem::remove(body);
    const std::string meta = curl(server.port(),
                                  "--compressed " + c.args + " -o '" + body.string() +
                                      "' -w '%{http_version} %header{content-encoding} %{http_code}'",
                                  "/bundle.js");
    EXPECT_EQ(meta, c.version + " " + c.encoding + " 200") << c.args;
    EXPECT_TRUE(read_file(body) == file) << c.args;
  }
}

// HTTP/1.0 has no chunked coding: a compressed answer to it is the raw stream, ended by the close.
// A HEAD gets the head of the same GET (the content coding and the framing included), over both
// protocols, whether the answer is compressed or not and whether it comes from kept bytes.
TEST_F(StaticServerTest, HeadAnswersWithTheHeadOfGet) {
  for (const bool cached : {false, true}) {  // answers from the open file, and from kept bytes
    TestServer server;
    auto c = config();
    if (cached) c.file_cache.settle = std::chrono::milliseconds(0);
    ASSERT_TRUE(server.start(c));
    // The header lines of curl's answer, less the date, in order.
    auto head_lines = [&](const std::string& args, const std::string& path) {
      const std::string out = curl(server.port(), "-D - -o /dev/null " + args, path);
      std::string lines;
      for (const auto& line : split(out, '\n')) {
        if (!istarts_with_ascii(line, "date:")) lines += std::string(line) + "\n";
      }
      return lines;
    };
    for (const std::string protocol : {"--http1.1", "--http2-prior-knowledge"}) {
      for (const std::string coding : {"", "gzip", "br"}) {
        for (const std::string path : {"/app.js", "/index.html"}) {
          const std::string args = protocol + (coding.empty() ? "" : " -H 'Accept-Encoding: " + coding + "'");
          const std::string get = head_lines(args, path);
          EXPECT_EQ(head_lines(args + " -I", path), get) << args << " " << path;
          if (!coding.empty() && path == "/app.js") {
            EXPECT_NE(get.find("content-encoding: " + coding), std::string::npos) << args;
          }
          if (coding.empty()) {
            EXPECT_EQ(curl(server.port(), protocol, path), path == "/app.js" ? js_ : "<h1>root</h1>") << args;
          }
        }
      }
    }
  }
}

TEST_F(StaticServerTest, CompressedAnswerToHttp10EndsWithTheConnection) {
  std::string file;
  for (int i = 0; file.size() < (256u << 10); ++i) file += "row " + std::to_string(i) + "\n";
  write_file(dir_ / "app.js", file);
  TestServer server;
  ASSERT_TRUE(server.start(config()));
  Connection c(server.port());
  ASSERT_TRUE(c.send("GET /app.js HTTP/1.0\r\nHost: 127.0.0.1\r\nAccept-Encoding: gzip\r\n\r\n"));
  std::string raw;
  ASSERT_TRUE(c.read_to_end(raw));
  const std::size_t end = raw.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos);
  const std::string head = ascii_lower(raw.substr(0, end));
  EXPECT_EQ(head.find("transfer-encoding"), std::string::npos) << head;
  EXPECT_NE(head.find("content-encoding: gzip"), std::string::npos) << head;
  EXPECT_NE(head.find("connection: close"), std::string::npos) << head;
  EXPECT_TRUE(decompress(Encoding::Gzip, raw.substr(end + 4)) == file);
}

// A client that leaves during a compressed answer stops its compression: the reader is dropped
// before the end of its input. A small receive buffer keeps the answer from fitting in flight.
TEST_F(StaticServerTest, StopsCompressingWhenTheClientLeaves) {
  write_file(dir_ / "noise.js", noise(kMaxCompressedInput - 1024, 7));
  TestServer server;
  ASSERT_TRUE(server.start(config()));
  const CompressionTally before = compression_tally();

  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(server.port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string get = "GET /noise.js HTTP/1.1\r\nHost: a\r\nAccept-Encoding: gzip\r\n\r\n";
  ASSERT_EQ(::send(fd, get.data(), get.size(), MSG_NOSIGNAL), static_cast<ssize_t>(get.size()));
  std::string got(4096, '\0');
  ASSERT_GT(::recv(fd, got.data(), got.size(), 0), 0);
  ::close(fd);  // with bytes unread: a reset

  const CompressionTally after = after_a_reader_ends(before);
  EXPECT_EQ(after.abandoned, before.abandoned + 1);
  EXPECT_EQ(after.finished, before.finished);
}

}  // namespace
}  // namespace corvane::static_server
