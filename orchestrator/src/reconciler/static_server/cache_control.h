// What browsers may keep of a static server's answers. A bundle's files are kept for a year: a
// new version of a bundle comes under new names. What a server answers under the same name when
// it changes (the runtime configuration at /config.json, the index page answered for a directory
// or for a path that names no file) and error answers are checked again on every use.
#pragma once

#include "reconciler/static_server/http_message.h"

namespace corvane::static_server {

inline constexpr const char* kCacheControl = "public, max-age=31536000, immutable";
inline constexpr const char* kNoCache = "no-cache";

// Marks an answer to be checked again on every use.
inline void mark_no_cache(Response& response) { response.headers.set("cache-control", kNoCache); }

}  // namespace corvane::static_server
