// Keyword tests on a failure's text, as the service routes choose a status by words of the text.
// The service's own name must never decide ("estate-api" holds "state"), so the tests read the
// text with the quoted name emptied.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace corvane::api {

// `text` with every "'{name}'" replaced by "''".
std::string without_quoted_name(std::string text, std::string_view name);

// True when `text` holds one of `words` (plain, case-sensitive substring search).
bool contains_any(std::string_view text, std::initializer_list<std::string_view> words);

}  // namespace corvane::api
