// Content types of served files.
#pragma once

#include <string_view>

namespace corvane::static_server {

// The single-page handler's type, chosen by the ending of the request path (case-sensitive):
// .html, .js, .css, .json, .txt; anything else "application/octet-stream".
std::string_view spa_content_type(std::string_view request_path);

// The directory service's type, guessed from the extension of a file name (case-insensitive);
// "application/octet-stream" for an extension without a registered type.
std::string_view guess_content_type(std::string_view file_name);

}  // namespace corvane::static_server
