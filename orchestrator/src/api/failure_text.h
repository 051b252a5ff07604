// Keyword tests on a failure's text, as the routes choose a status by words of the text. The
// service's own name must never decide ("estate-api" holds "state", and the name stands in quotes
// and inside paths of the text), so the tests can leave the name's occurrences out.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace corvane::api {

// `text` with every "'{name}'" replaced by "''".
std::string without_quoted_name(std::string text, std::string_view name);

// True when `text` holds one of `words` (plain, case-sensitive substring search).
bool contains_any(std::string_view text, std::initializer_list<std::string_view> words);

// As contains_any, but an occurrence of a word that lies within an occurrence of `name` (or is
// one), or runs into one, does not count; one that holds a whole occurrence of the name and more
// does (for a service "t", "state" is still a word of the text). An empty name hides nothing.
bool contains_any_besides(std::string_view text, std::string_view name, std::initializer_list<std::string_view> words);

}  // namespace corvane::api
