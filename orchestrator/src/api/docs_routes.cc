#include "api/docs_routes.h"

#include <memory>
#include <mutex>

#include "api/docs_page.h"
#include "api/docs_renderer.h"
#include "api/openapi_document.h"

namespace corvane::api {

namespace {

boost::asio::awaitable<Response> serve_document() { co_return json_text_response(200, openapi_json()); }

boost::asio::awaitable<Response> serve_page(std::shared_ptr<const std::string> page) {
  co_return html_answer(200, *page);
}

// The page is rendered once, at its first request: it carries the whole renderer (megabytes), which a
// server that is never asked for it should neither read nor hold.
struct LazyPage {
  std::once_flag once;
  std::shared_ptr<const std::string> page;

  std::shared_ptr<const std::string> get() {
    std::call_once(once, [this] {
      page = std::make_shared<const std::string>(render_docs_page(openapi_json(), docs_renderer_script()));
    });
    return page;
  }
};

}  // namespace

void add_docs_routes(Router& router) {
  router.add("GET", "/api/openapi.json", [](RouteRequest) { return serve_document(); });
  auto page = std::make_shared<LazyPage>();
  router.add("GET", "/api/docs", [page](RouteRequest) { return serve_page(page->get()); });
}

}  // namespace corvane::api
