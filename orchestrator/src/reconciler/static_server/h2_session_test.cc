// Cleartext HTTP/2 (prior knowledge) of the static server over real loopback sockets: curl for the
// answers, the library's client side for concurrent streams, hand-built frames for the
// connection's life and shutdown.
#include "http_server/h2_session.h"

#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "reconciler/static_server/response_layers.h"
#include "http_server/test_client.h"
#include "reconciler/static_server/test_server.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"

namespace corvane::static_server {
namespace {

using http_server::kH2Preface;

using namespace std::chrono_literals;
using corvane::testing::read_file;
using corvane::testing::TempDir;
using corvane::testing::write_file;
using testing::after_a_reader_ends;
using testing::Connection;
using testing::noise;
using testing::run_command;
using testing::TestServer;

// An HTTP/2 frame: the 9-byte header and the payload.
std::string frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, std::string_view payload) {
  std::string f;
  const auto size = static_cast<std::uint32_t>(payload.size());
  for (int shift : {16, 8, 0}) f += static_cast<char>((size >> shift) & 0xff);
  f += static_cast<char>(type);
  f += static_cast<char>(flags);
  for (int shift : {24, 16, 8, 0}) f += static_cast<char>((stream >> shift) & 0xff);
  return f + std::string(payload);
}

// The client's opening: the preface and an empty SETTINGS frame.
std::string client_opening() { return std::string(kH2Preface) + frame(0x4, 0, 0, ""); }

// A HEADERS frame (END_STREAM, END_HEADERS) of "GET {path}" on a stream (1 unless told), without
// Huffman coding, with an Accept-Encoding header when one is given.
std::string get_request(std::string_view path, std::string_view accept_encoding = {}, std::uint32_t stream = 1) {
  std::string block = "\x82\x86";  // :method GET, :scheme http (static table)
  block += '\x04';                 // :path, literal without indexing
  block += static_cast<char>(path.size());
  block += path;
  block +=
      "\x01\x01"
      "a";  // :authority a
  if (!accept_encoding.empty()) {
    block += std::string(
        "\x00\x0f"
        "accept-encoding",
        17);  // literal, new name
    block += static_cast<char>(accept_encoding.size());
    block += accept_encoding;
  }
  return frame(0x1, 0x5, stream, block);
}

// A 32-bit big-endian field, as frames carry them.
std::string be32(std::uint32_t value) {
  std::string out;
  for (int shift : {24, 16, 8, 0}) out += static_cast<char>((value >> shift) & 0xff);
  return out;
}

// True when the bytes hold a GOAWAY frame from the server.
bool has_goaway(const std::string& bytes) {
  for (std::size_t at = 0; at + 9 <= bytes.size();) {
    const std::size_t size = (static_cast<unsigned char>(bytes[at]) << 16) |
                             (static_cast<unsigned char>(bytes[at + 1]) << 8) |
                             static_cast<unsigned char>(bytes[at + 2]);
    if (bytes[at + 3] == 0x7) return true;
    at += 9 + size;
  }
  return false;
}

// The answers to GET requests of these paths, all sent at once as streams of one connection (the
// library's client side over a blocking loopback socket); empty when the connection fails.
struct StreamAnswer {
  int status = 0;
  std::string body;
  bool closed = false;
};

std::vector<StreamAnswer> fetch_concurrently(std::uint16_t port, const std::vector<std::string>& paths) {
  struct Client {
    int fd = -1;
    std::map<std::int32_t, std::size_t> index;  // stream id -> position in `answers`
    std::vector<StreamAnswer> answers;
    std::size_t open = 0;
  } client;
  client.fd = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval tv{5, 0};
  ::setsockopt(client.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(client.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};

  nghttp2_session_callbacks* callbacks;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_on_header_callback(
      callbacks, [](nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t namelen,
                    const std::uint8_t* value, std::size_t valuelen, std::uint8_t, void* user) {
        auto& c = *static_cast<Client*>(user);
        if (std::string_view(reinterpret_cast<const char*>(name), namelen) == ":status") {
          c.answers[c.index[frame->hd.stream_id]].status =
              std::stoi(std::string(reinterpret_cast<const char*>(value), valuelen));
        }
        return 0;
      });
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(
      callbacks,
      [](nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data, std::size_t len, void* user) {
        auto& c = *static_cast<Client*>(user);
        c.answers[c.index[id]].body.append(reinterpret_cast<const char*>(data), len);
        return 0;
      });
  nghttp2_session_callbacks_set_on_stream_close_callback(
      callbacks, [](nghttp2_session*, std::int32_t id, std::uint32_t, void* user) {
        auto& c = *static_cast<Client*>(user);
        c.answers[c.index[id]].closed = true;
        --c.open;
        return 0;
      });
  nghttp2_session* session;
  nghttp2_session_client_new(&session, callbacks, &client);
  nghttp2_session_callbacks_del(callbacks);
  nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, nullptr, 0);
  client.answers.resize(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    auto nv = [](std::string_view n, std::string_view v) {
      return nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(n.data())),
                        reinterpret_cast<std::uint8_t*>(const_cast<char*>(v.data())), n.size(), v.size(),
                        NGHTTP2_NV_FLAG_NONE};
    };
    nghttp2_nv headers[] = {nv(":method", "GET"), nv(":scheme", "http"), nv(":authority", "127.0.0.1"),
                            nv(":path", paths[i])};
    client.index[nghttp2_submit_request(session, nullptr, headers, std::size(headers), nullptr, nullptr)] = i;
  }
  client.open = paths.size();
  bool failed = false;
  while (client.open > 0 && !failed) {
    const std::uint8_t* out;
    for (ssize_t n; (n = nghttp2_session_mem_send(session, &out)) > 0;) {
      failed = failed || ::send(client.fd, out, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n;
    }
    std::uint8_t buf[65536];
    ssize_t n = ::recv(client.fd, buf, sizeof buf, 0);
    failed = failed || n <= 0 || nghttp2_session_mem_recv(session, buf, static_cast<std::size_t>(n)) < 0;
  }
  nghttp2_session_del(session);
  ::close(client.fd);
  return failed ? std::vector<StreamAnswer>() : client.answers;
}

class H2SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    while (js_.size() < 4096) js_ += "console.log('static server over h2');\n";
    write_file(dir_ / "app.js", js_);
    write_file(dir_ / "index.html", "<h1>root</h1>");
    for (int i = 0; i < 300000; ++i) big_ += static_cast<char>('a' + (i * 7) % 26);
    write_file(dir_ / "big.txt", big_);
  }
  StaticServerConfig config() {
    StaticServerConfig c;
    c.service_name = "web";
    c.content_dir = dir_.path();
    c.runtime_config = {{"api", "http://127.0.0.1:9000/api"}};
    return c;
  }
  // curl's view of one answer: "{version}|{status}|{content-type}|{cache-control}|{allow}|
  // {content-range}|{content-encoding}|{vary}" and the body in `body`.
  std::string answer(std::uint16_t port, const std::string& args, const std::string& path, std::string* body) {
    const auto out = out_dir_ / "body";
    std::filesystem::remove(out);
    run_command("curl -s --max-time 5 " + args + " -o '" + out.string() +
                "' -w '%{http_version}|%{http_code}|%header{content-type}|%header{cache-control}|%header{allow}|"
                "%header{content-range}|%header{content-encoding}|%header{vary}' 'http://127.0.0.1:" +
                std::to_string(port) + path + "' > '" + (out_dir_ / "meta").string() + "'");
    *body = read_file(out);
    return read_file(out_dir_ / "meta");
  }

  TempDir dir_;
  TempDir out_dir_;
  std::string js_;
  std::string big_;
};

TEST_F(H2SessionTest, AnswersLikeHttp11) {
  TestServer server;
  ASSERT_TRUE(server.start(config()));
  const auto port = server.port();
  const std::string cache = "public, max-age=31536000, immutable";
  const std::string no_cache = "no-cache";
  struct Case {
    std::string args;
    std::string path;
    std::string meta;  // the HTTP/2 answer, version "2"
    std::string body;
  };
  const Case cases[] = {
      {"", "/app.js", "2|200|application/javascript|" + cache + "||||accept-encoding", js_},
      {"--head", "/app.js", "2|200|application/javascript|" + cache + "||||accept-encoding", ""},
      {"", "/missing.js", "2|404||" + no_cache + "||||", ""},
      {"-X POST", "/app.js", "2|405||" + no_cache + "|GET,HEAD|||", ""},
      {"-r 10-19", "/app.js",
       "2|206|application/javascript|" + cache + "||bytes 10-19/" + std::to_string(js_.size()) + "||",
       js_.substr(10, 10)},
      {"--compressed", "/app.js", "2|200|application/javascript|" + cache + "|||gzip|accept-encoding", js_},
      {"", "/config.json", "2|200|application/json|" + no_cache + "||||accept-encoding",
       R"({"api":"http://127.0.0.1:9000/api"})"},
  };
  for (const auto& c : cases) {
    std::string h2_body, h1_body;
    std::string h2 = answer(port, "--http2-prior-knowledge " + c.args, c.path, &h2_body);
    std::string h1 = answer(port, "--http1.1 " + c.args, c.path, &h1_body);
    SCOPED_TRACE(c.args + " " + c.path);
    EXPECT_EQ(h2, c.meta);
    EXPECT_EQ(h1, "1.1" + c.meta.substr(1));
    if (c.args != "--head") {
      EXPECT_EQ(h2_body, c.body);
      EXPECT_EQ(h1_body, h2_body);
    }
  }
  // HEAD has the length of the body it leaves out.
  std::string head = run_command(
      "curl -s --max-time 5 --http2-prior-knowledge --head 'http://127.0.0.1:" + std::to_string(port) + "/app.js'");
  EXPECT_NE(head.find("content-length: " + std::to_string(js_.size())), std::string::npos) << head;
}

TEST_F(H2SessionTest, ServesParallelStreamsOnOneConnection) {
  TestServer server;
  ASSERT_TRUE(server.start(config()));
  std::vector<std::string> paths;
  for (int i = 0; i < 8; ++i) paths.push_back("/big.txt?n=" + std::to_string(i));
  paths.push_back("/missing");
  paths.push_back("/app.js");
  auto answers = fetch_concurrently(server.port(), paths);
  ASSERT_EQ(answers.size(), paths.size());
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(answers[i].status, 200) << i;
    EXPECT_TRUE(answers[i].body == big_) << i << ": " << answers[i].body.size() << " bytes";
  }
  EXPECT_EQ(answers[8].status, 404);
  EXPECT_EQ(answers[9].status, 200);
  EXPECT_TRUE(answers[9].body == js_);
}

TEST_F(H2SessionTest, ClosesConnectionsThatStayIdle) {
  TestServer server;
  auto c = config();
  c.header_timeout = 300ms;
  ASSERT_TRUE(server.start(c));
  for (const std::string& sent : {std::string(kH2Preface.substr(0, 10)), client_opening()}) {
    const auto begin = std::chrono::steady_clock::now();
    Connection conn(server.port());
    ASSERT_TRUE(conn.send(sent));
    std::string rest;
    EXPECT_TRUE(conn.read_to_end(rest)) << sent.size();
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 250ms) << sent.size();  // closed by the timeout
  }
}

// Streams stall each on its own: one held by a window the client never opens is reset after the
// send timeout, though another stream of the connection keeps moving and the client keeps opening
// the connection's window (which lets the held stream send nothing); once none is left the
// connection closes as an idle one. The moving stream gets a byte every few tens of milliseconds,
// far within the send timeout, so that a busy machine does not make it look stalled too.
TEST_F(H2SessionTest, ResetsEachStreamThatMakesNoSendProgress) {
  TestServer server;
  auto c = config();
  c.send_timeout = 2s;
  c.header_timeout = 500ms;
  ASSERT_TRUE(server.start(c));
  Connection conn(server.port(), 50);
  const std::string one_byte_windows = std::string("\x00\x04", 2) + be32(1);  // INITIAL_WINDOW_SIZE 1
  ASSERT_TRUE(conn.send(std::string(kH2Preface) + frame(0x4, 0, 0, one_byte_windows) + get_request("/big.txt") +
                        get_request("/big.txt", {}, 3)));
  std::string bytes;
  std::size_t parsed = 0;
  std::map<std::uint32_t, std::size_t> data;  // DATA bytes per stream
  std::map<std::uint32_t, long> reset;        // RST_STREAM error code per stream
  const auto begin = std::chrono::steady_clock::now();
  while (reset.count(1) == 0 && std::chrono::steady_clock::now() < begin + 30s) {
    // One more byte for stream 3, and for the connection.
    ASSERT_TRUE(conn.send(frame(0x8, 0, 3, be32(1)) + frame(0x8, 0, 0, be32(1))));
    std::this_thread::sleep_for(20ms);
    char buf[4096];
    const ssize_t n = ::recv(conn.fd(), buf, sizeof buf, 0);
    if (n == 0) break;
    if (n > 0) bytes.append(buf, static_cast<std::size_t>(n));
    while (parsed + 9 <= bytes.size()) {
      const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[parsed + i]); };
      const std::size_t size = (byte(0) << 16) | (byte(1) << 8) | byte(2);
      if (parsed + 9 + size > bytes.size()) break;
      const std::uint32_t stream = ((byte(5) & 0x7f) << 24) | (byte(6) << 16) | (byte(7) << 8) | byte(8);
      if (byte(3) == 0x0) data[stream] += size;
      if (byte(3) == 0x3) reset[stream] = (byte(9) << 24) | (byte(10) << 16) | (byte(11) << 8) | byte(12);
      parsed += 9 + size;
    }
  }
  ASSERT_EQ(reset.count(1), 1u) << "stream 1 was not reset; DATA bytes on 1: " << data[1] << ", on 3: " << data[3];
  EXPECT_EQ(reset[1], 0x8);  // CANCEL
  EXPECT_GE(std::chrono::steady_clock::now() - begin, c.send_timeout);
  EXPECT_EQ(reset.count(3), 0u);
  EXPECT_GT(data[3], data[1]);                          // stream 3 moved meanwhile
  ASSERT_TRUE(conn.send(frame(0x3, 0, 3, be32(0x8))));  // the client leaves stream 3: none is left
  EXPECT_TRUE(corvane::testing::eventually([&] {
    char buf[4096];
    const ssize_t n = ::recv(conn.fd(), buf, sizeof buf, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }));
}

// The error code of the server's GOAWAY in the bytes, or -1 without one.
long goaway_code(const std::string& bytes) {
  for (std::size_t at = 0; at + 9 <= bytes.size();) {
    const std::size_t size = (static_cast<unsigned char>(bytes[at]) << 16) |
                             (static_cast<unsigned char>(bytes[at + 1]) << 8) |
                             static_cast<unsigned char>(bytes[at + 2]);
    if (bytes[at + 3] == 0x7 && at + 9 + 8 <= bytes.size()) {
      long code = 0;
      for (int i = 0; i < 4; ++i) code = (code << 8) | static_cast<unsigned char>(bytes[at + 13 + i]);
      return code;
    }
    at += 9 + size;
  }
  return -1;
}

// A request on a stream id below one already used is a connection error (PROTOCOL_ERROR, 1).
TEST_F(H2SessionTest, AStreamIdBelowAUsedOneIsAConnectionError) {
  TestServer server;
  ASSERT_TRUE(server.start(config()));
  std::string on_three = get_request("/index.html");
  on_three[8] = 3;  // stream 3
  Connection conn(server.port());
  ASSERT_TRUE(conn.send(client_opening() + on_three + get_request("/index.html")));
  std::string bytes;
  EXPECT_TRUE(conn.read_to_end(bytes));
  EXPECT_EQ(goaway_code(bytes), 1);

  Connection fine(server.port());  // ascending ids are served
  std::string on_five = get_request("/index.html");
  on_five[8] = 5;
  ASSERT_TRUE(fine.send(client_opening() + get_request("/index.html") + on_five));
  std::string answers;
  char buf[4096];
  auto count = [&] {
    std::size_t n = 0;
    for (std::size_t at = answers.find("<h1>root</h1>"); at != std::string::npos;
         at = answers.find("<h1>root</h1>", at + 1))
      ++n;
    return n;
  };
  while (count() < 2) {
    ssize_t n = ::recv(fine.fd(), buf, sizeof buf, 0);  // ends at the connection's 5 s receive limit
    if (n <= 0) break;
    answers.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(count(), 2u);
  EXPECT_EQ(goaway_code(answers), -1);
}

// A WINDOW_UPDATE of 0 bytes is a connection error (PROTOCOL_ERROR, 1), so it cannot hold open a
// stream that its window keeps from sending.
TEST_F(H2SessionTest, AWindowUpdateOfNoBytesIsAConnectionError) {
  TestServer server;
  ASSERT_TRUE(server.start(config()));
  Connection conn(server.port());
  const std::string one_byte_windows = std::string("\x00\x04", 2) + be32(1);  // INITIAL_WINDOW_SIZE 1
  ASSERT_TRUE(conn.send(std::string(kH2Preface) + frame(0x4, 0, 0, one_byte_windows) + get_request("/big.txt") +
                        frame(0x8, 0, 1, be32(0))));
  std::string bytes;
  EXPECT_TRUE(conn.read_to_end(bytes));
  EXPECT_EQ(goaway_code(bytes), 1);
}

// The client's window (64 KiB) holds a compressed answer midway; a client that then leaves stops
// its compression: the reader is dropped before the end of its input.
TEST_F(H2SessionTest, StopsCompressingWhenTheClientLeaves) {
  write_file(dir_ / "noise.js", noise(kMaxCompressedInput - 1024, 7));
  TestServer server;
  ASSERT_TRUE(server.start(config()));
  const CompressionTally before = compression_tally();
  {
    Connection conn(server.port());
    ASSERT_TRUE(conn.send(client_opening() + get_request("/noise.js", "gzip")));
    std::string bytes;
    char buf[65536];
    while (bytes.size() < 16384) {  // past the settings and the head: body bytes came
      ssize_t n = ::recv(conn.fd(), buf, sizeof buf, 0);
      ASSERT_GT(n, 0);
      bytes.append(buf, static_cast<std::size_t>(n));
    }
  }
  const CompressionTally after = after_a_reader_ends(before);
  EXPECT_EQ(after.abandoned, before.abandoned + 1);
  EXPECT_EQ(after.finished, before.finished);
}

// A SETTINGS_INITIAL_WINDOW_SIZE that takes an open stream's send window past 2^31-1 is a
// connection error (FLOW_CONTROL_ERROR, 3); one that brings it to 2^31-1 exactly is not. The
// client's connection window keeps the stream of the large file open meanwhile.
TEST_F(H2SessionTest, AnInitialWindowThatOverflowsAStreamWindowIsAConnectionError) {
  constexpr std::uint32_t kMaxWindow = 0x7fffffff;
  const std::string window_to_max = frame(0x4, 0, 0, std::string("\x00\x04", 2) + be32(kMaxWindow));
  TestServer server;
  ASSERT_TRUE(server.start(config()));

  Connection over(server.port());
  const std::string stream_to_max = frame(0x8, 0, 1, be32(kMaxWindow - 65535));
  ASSERT_TRUE(over.send(client_opening() + get_request("/big.txt") + stream_to_max + window_to_max));
  std::string bytes;
  EXPECT_TRUE(over.read_to_end(bytes));
  EXPECT_EQ(goaway_code(bytes), 3);

  Connection at_max(server.port());
  const std::string connection_window = frame(0x8, 0, 0, be32(static_cast<std::uint32_t>(big_.size())));
  ASSERT_TRUE(at_max.send(client_opening() + get_request("/big.txt") + connection_window + window_to_max));
  std::string answer;
  char buf[65536];
  while (answer.size() < big_.size()) {
    ssize_t n = ::recv(at_max.fd(), buf, sizeof buf, 0);  // ends at the connection's 5 s receive limit
    if (n <= 0) break;
    answer.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_GT(answer.size(), big_.size());  // the whole body and its frames
  EXPECT_EQ(goaway_code(answer), -1);
}

TEST_F(H2SessionTest, ShutdownSendsGoawayAndClosesStalledStreamsAfterTheGrace) {
  TestServer server;
  ASSERT_TRUE(server.start(config()));  // header timeout 30 s: only the shutdown can end them
  const auto port = server.port();
  Connection idle(port);
  ASSERT_TRUE(idle.send(client_opening()));
  // The client's flow-control window (64 KiB) stops the answer of the large file midway.
  Connection stalled(port);
  ASSERT_TRUE(stalled.send(client_opening() + get_request("/big.txt")));
  for (int i = 0; i < 200 && server.server().connection_count() < 2; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(server.server().connection_count(), 2u);
  std::this_thread::sleep_for(100ms);

  auto took = server.shutdown(400ms);
  EXPECT_GE(took, 350ms);   // the stalled stream had its grace
  EXPECT_LT(took, 2000ms);  // and was closed after it
  EXPECT_EQ(server.server().connection_count(), 0u);
  for (Connection* conn : {&idle, &stalled}) {
    std::string bytes;
    EXPECT_TRUE(conn->read_to_end(bytes));
    EXPECT_TRUE(has_goaway(bytes));
  }
}

TEST_F(H2SessionTest, ShutdownOfAnIdleHttp2ConnectionIsImmediate) {
  TestServer server;
  ASSERT_TRUE(server.start(config()));
  Connection idle(server.port());
  ASSERT_TRUE(idle.send(client_opening() + get_request("/index.html")));
  for (int i = 0; i < 200 && server.server().connection_count() < 1; ++i) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(100ms);  // the answer is sent
  EXPECT_LT(server.shutdown(3000ms), 1000ms);
  std::string bytes;
  EXPECT_TRUE(idle.read_to_end(bytes));
  EXPECT_TRUE(has_goaway(bytes));
  EXPECT_NE(bytes.find("<h1>root</h1>"), std::string::npos);
}

}  // namespace
}  // namespace corvane::static_server
