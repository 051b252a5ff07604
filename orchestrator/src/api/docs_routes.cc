#include "api/docs_routes.h"

#include <memory>

#include "api/docs_page.h"
#include "api/docs_renderer.h"
#include "api/lazy_text.h"
#include "api/openapi_document.h"

namespace corvane::api {

namespace {

// The page carries the whole renderer (megabytes), which a server that is never asked for it
// should neither read nor hold, and which many answers in flight must not each hold a copy of.
boost::asio::awaitable<Response> serve_shared(std::shared_ptr<LazyText> text, const char* type) {
  co_return shared_answer(200, co_await text->get(), type);
}

}  // namespace

void add_docs_routes(Router& router) {
  auto document = std::make_shared<LazyText>([] { return openapi_json(); });
  router.add("GET", "/api/openapi.json", [document](RouteRequest) { return serve_shared(document, kJsonType); });
  auto page = std::make_shared<LazyText>([] { return render_docs_page(openapi_json(), docs_renderer_script()); });
  router.add("GET", "/api/docs", [page](RouteRequest) { return serve_shared(page, kHtmlType); });
}

}  // namespace corvane::api
