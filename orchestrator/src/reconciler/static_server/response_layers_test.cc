/*
 * Passes hand-built answers through both response layers without a server or socket. A table
 * covers the choice of coding for text bodies; the other tests cover HEAD on a file, the size cap
 * and a cache header that is already there.
 */
#include "reconciler/static_server/response_layers.h"

#include <gtest/gtest.h>
#include <fcntl.h>

#include "reconciler/static_server/compressor.h"

namespace corvane::static_server {
namespace {

// An empty text leaves the header out altogether, which is a different case from a header that
// names no supported coding, such as "deflate".
Request with_accept(std::string accept) {
  Request r{.method = "GET", .target = "/"};
  if (!accept.empty()) r.headers.set("accept-encoding", std::move(accept));
  return r;
}

TEST(ResponseLayersTest, CompressesOnlyWhatTheRulesAllow) {
  // Well above the minimum size, so that in the rows using it the type or the headers decide the
  // outcome.
  const std::string kilobyte(1024, 'a');
  struct Case {
    std::string accept;
    std::string type;
    std::string body;
    const char* extra_header;
    const char* encoding;  // expected content-encoding, "" for none
  };
  // The 20, 31 and 32 byte rows pin the lower limit, where 32 is the first size compressed. The
  // last row is compressible in every respect but its Content-Range.
  const Case cases[] = {
      {"br", "application/javascript", kilobyte, nullptr, "br"},
      {"gzip", "text/html", kilobyte, nullptr, "gzip"},
      {"gzip, br", "text/css", kilobyte, nullptr, "gzip"},
      {"gzip;q=0.5, br", "text/css", kilobyte, nullptr, "br"},
      {"deflate", "text/css", kilobyte, nullptr, ""},
      {"", "text/css", kilobyte, nullptr, ""},
      {"gzip", "text/plain", std::string(20, 'a'), nullptr, ""},
      {"gzip", "text/plain", std::string(31, 'a'), nullptr, ""},
      {"gzip", "text/plain", std::string(32, 'a'), nullptr, "gzip"},
      {"gzip", "image/png", kilobyte, nullptr, ""},
      {"gzip", "image/svg+xml", kilobyte, nullptr, "gzip"},
      {"gzip", "application/grpc", kilobyte, nullptr, ""},
      {"gzip", "application/grpc+proto", kilobyte, nullptr, ""},
      {"gzip", "text/event-stream", kilobyte, nullptr, ""},
      {"gzip", "text/plain", kilobyte, "content-range", ""},
  };
  for (const auto& c : cases) {
    Response response = text_response(200, c.body, c.type);
    if (c.extra_header) response.headers.set(c.extra_header, "bytes 0-1/2");
    apply_response_layers(with_accept(c.accept), response);
    const std::string* encoding = response.headers.find("content-encoding");
    EXPECT_EQ(encoding ? *encoding : "", c.encoding) << c.type << " " << c.accept << " " << c.body.size();
    EXPECT_EQ(*response.headers.find("cache-control"), kCacheControl);
    // Text stays a string whether or not it was compressed; std::get would throw if it had become
    // another kind of body.
    const auto& body = std::get<std::string>(response.body);
    if (encoding) {
      // Decoding with the announced coding proves that header and bytes agree.
      EXPECT_EQ(decompress(*encoding == "br" ? Encoding::Brotli : Encoding::Gzip, body), c.body);
    } else {
      EXPECT_EQ(body, c.body);
    }
  }
}

// On-the-fly compression stays bounded: a HEAD gets the GET's head, but a file is not read for
// it; nothing is compressed past the size cap.
TEST(ResponseLayersTest, CompressesNoFileForAHeadAndNoBodyPastTheCap) {
  Request head = with_accept("gzip, br");
  head.method = "HEAD";
  // The declared length of 4096 lies within the size limits, so the answer reaches the HEAD
  // branch, although /dev/null itself has no bytes to give.
  Response file{200, {}, FileBody{std::make_shared<OpenFile>(::open("/dev/null", O_RDONLY)), 0, 4096}};
  file.headers.set("content-type", "text/plain");
  file.headers.set("accept-ranges", "bytes");
  apply_response_layers(head, file);
  EXPECT_EQ(*file.headers.find("content-encoding"), "gzip");
  EXPECT_FALSE(file.headers.contains("accept-ranges"));
  ASSERT_TRUE(file.streamed());
  EXPECT_EQ(std::get<StreamedBody>(file.body).reader, nullptr);  // nothing to compress

  // One byte past the cap, 8388609 in all, is left alone even though the type and Accept-Encoding
  // would allow compression.
  Response large = text_response(200, std::string(kMaxCompressedInput + 1, 'a'), "text/plain");
  apply_response_layers(with_accept("gzip, br"), large);
  EXPECT_FALSE(large.headers.contains("content-encoding"));
  EXPECT_EQ(large.body_size(), kMaxCompressedInput + 1);
  // Exactly 8388608 bytes still pass, because the check refuses only sizes above the cap.
  Response at_cap = text_response(200, std::string(kMaxCompressedInput, 'a'), "text/plain");
  apply_response_layers(with_accept("br"), at_cap);
  EXPECT_EQ(*at_cap.headers.find("content-encoding"), "br");
}

// The one-byte body is too small to compress, so only the cache layer could alter this answer, and
// it has to leave "no-store" in place.
TEST(ResponseLayersTest, KeepsACacheControlOfTheResponse) {
  Response response = text_response(200, "x", "text/plain");
  response.headers.set("cache-control", "no-store");
  apply_response_layers(with_accept(""), response);
  EXPECT_EQ(*response.headers.find("cache-control"), "no-store");
}

}  // namespace
}  // namespace corvane::static_server
