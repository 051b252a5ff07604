#include "api/docs_routes.h"

#include <gtest/gtest.h>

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
  const std::string open = R"(<script id="api-reference" type="application/json")";
  const std::size_t at = page.body.find('>', page.body.find(open)) + 1;
  EXPECT_EQ(page.body.substr(at, first.body.size() + 9), first.body + "</script>");

  EXPECT_EQ(api.request("GET", "/api/docs").status, 401);  // the key check applies as to every route
  EXPECT_EQ(api.request("POST", "/api/openapi.json", key).status, 405);
  auto head = api.request("HEAD", "/api/docs", key);
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());
}

}  // namespace
}  // namespace corvane::api
