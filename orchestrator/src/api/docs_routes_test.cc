/*
 * Tests the two documentation routes in two ways: through a running server, where status, headers,
 * bodies and the key check are seen as a client sees them, and through a bare Router, where the
 * answers' body buffers can be compared by address. The HTTP test ties the page to the document by
 * finding the document's exact bytes inside the page's script element.
 */
#include "api/docs_routes.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "api/api_test_util.h"
#include "api/openapi_document.h"

namespace corvane::api {
namespace {

using testing::FakeOrchestrator;
using testing::loopback_config;
using testing::TestApi;

TEST(DocsRoutesTest, DocumentAndPageOverHttp) {
  ApiServerConfig config = loopback_config();
  config.api_key = "secret-key";  // the document never declares the key, whatever the server demands
  TestApi api(config, std::make_shared<FakeOrchestrator>());
  const std::string key = "X-API-Key: secret-key\r\n";
  auto first = api.request("GET", "/api/openapi.json", key);
  auto second = api.request("GET", "/api/openapi.json", key);
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.header("content-type"), "application/json");
  EXPECT_EQ(first.body, second.body);
  EXPECT_EQ(first.body, openapi_json());
  EXPECT_EQ(first.body.find('\n'), std::string::npos);  // compact
  EXPECT_EQ(first.body.find("securitySchemes"), std::string::npos);

  auto page = api.request("GET", "/api/docs", key);
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
  // The literal stops before the tag's '>', so more attributes may follow; the next '>' ends the
  // tag and the embedded document starts one character later. The 9 extra characters compared are
  // "</script>", which proves that the JSON stands there unescaped and with nothing after it.
  const std::string open = R"(<script id="api-reference" type="application/json")";
  const std::size_t at = page.body.find('>', page.body.find(open)) + 1;
  EXPECT_EQ(page.body.substr(at, first.body.size() + 9), first.body + "</script>");

  EXPECT_EQ(api.request("GET", "/api/docs").status, 401);  // the key check applies as to every route
  EXPECT_EQ(api.request("POST", "/api/openapi.json", key).status, 405);
  auto head = api.request("HEAD", "/api/docs", key);
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());
}

// Runs one GET through the router without a server. io.run() returns once the coroutine has
// finished, so done.get() has its result ready, or rethrows what the handler threw.
Response dispatch(const Router& router, std::string target) {
  boost::asio::io_context io;
  Request request;
  request.method = "GET";
  request.target = std::move(target);
  auto done = boost::asio::co_spawn(io, router.dispatch(std::move(request)), boost::asio::use_future);
  io.run();
  return done.get();
}

// The page (megabytes) and the document are made once; every answer refers to that one buffer
// instead of holding a copy, and both protocols send it whole.
TEST(DocsRoutesTest, AnswersShareOneBuffer) {
  Router router;
  add_docs_routes(router);
  for (const char* target : {"/api/docs", "/api/openapi.json"}) {
    SCOPED_TRACE(target);
    const Response first = dispatch(router, target);
    const Response second = dispatch(router, target);
    const auto* a = std::get_if<http_server::SharedBody>(&first.body);
    const auto* b = std::get_if<http_server::SharedBody>(&second.body);
    ASSERT_TRUE(a != nullptr && b != nullptr);
    // Equal text would not be enough here: the pointers must match, as a second copy would have
    // the same bytes.
    EXPECT_EQ(a->bytes.get(), b->bytes.get());
  }

  TestApi api(loopback_config(), std::make_shared<FakeOrchestrator>());
  const std::string page = api.request("GET", "/api/docs").body;
  // Without a lower bound, two empty bodies would pass the comparison below.
  ASSERT_GT(page.size(), 1000u);
  const std::string over_h2 = http_server::testing::run_command(
      "curl -s --http2-prior-knowledge http://127.0.0.1:" + std::to_string(api.port()) + "/api/docs");
  EXPECT_TRUE(over_h2 == page) << over_h2.size() << " bytes over HTTP/2, " << page.size() << " over HTTP/1.1";
}

}  // namespace
}  // namespace corvane::api
