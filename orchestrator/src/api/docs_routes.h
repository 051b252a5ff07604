// The two routes of the API's own documentation:
//   GET /api/openapi.json  200 "application/json": ApiDoc::openapi as compact JSON (a constant
//                          document); reads nothing of the orchestrator
//   GET /api/docs          200 "text/html; charset=utf-8": the reference page (docs_page.h)
// Each is made once, at its first request, and every answer shares that one buffer (SharedBody).
// Neither has an error answer of its own; the API's layers apply as to every route.
#pragma once

#include "api/router.h"

namespace corvane::api {

void add_docs_routes(Router& router);

}  // namespace corvane::api
