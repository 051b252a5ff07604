/*
 * Preflight answers finish by going through the same decoration as other responses, so the origin
 * decision is made in one place.
 */
#include "api/cors.h"

namespace corvane::api {

Response Cors::preflight(const Request& request) const {
  Response response = empty_response(200);
  response.headers.set("access-control-allow-methods", "GET,POST,DELETE");
  response.headers.set("access-control-allow-headers", "content-type,authorization,x-api-key");
  response.headers.set("access-control-max-age", "3600");
  decorate(request, response);
  return response;
}

void Cors::decorate(const Request& request, Response& response) const {
  if (origins_.any) {
    response.headers.set("access-control-allow-origin", "*");
  } else if (const std::string* origin = request.headers.find("origin"); origin && origins_.allows(*origin)) {
    response.headers.set("access-control-allow-origin", *origin);
  }
  // Set even when no origin header was added, because a cache must not reuse an answer chosen for
  // one origin for another.
  response.headers.set("vary", "origin, access-control-request-method, access-control-request-headers");
}

}  // namespace corvane::api
