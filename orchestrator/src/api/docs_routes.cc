#include "api/docs_routes.h"

#include <functional>
#include <memory>
#include <mutex>

#include "api/docs_page.h"
#include "api/docs_renderer.h"
#include "api/openapi_document.h"

namespace corvane::api {

namespace {

boost::asio::awaitable<Response> serve_shared(std::shared_ptr<const std::string> bytes, const char* type) {
  co_return shared_answer(200, std::move(bytes), type);
}

// A text made at its first request and then shared, never copied, by every answer: the page carries
// the whole renderer (megabytes), which a server that is never asked for it should neither read nor
// hold, and which many answers in flight must not each hold a copy of.
class LazyText {
 public:
  explicit LazyText(std::function<std::string()> make) : make_(std::move(make)) {}
  std::shared_ptr<const std::string> get() {
    std::call_once(once_, [this] { text_ = std::make_shared<const std::string>(make_()); });
    return text_;
  }

 private:
  std::function<std::string()> make_;
  std::once_flag once_;
  std::shared_ptr<const std::string> text_;
};

}  // namespace

void add_docs_routes(Router& router) {
  auto document = std::make_shared<LazyText>([] { return openapi_json(); });
  router.add("GET", "/api/openapi.json",
             [document](RouteRequest) { return serve_shared(document->get(), kJsonType); });
  auto page = std::make_shared<LazyText>([] { return render_docs_page(openapi_json(), docs_renderer_script()); });
  router.add("GET", "/api/docs", [page](RouteRequest) { return serve_shared(page->get(), kHtmlType); });
}

}  // namespace corvane::api
