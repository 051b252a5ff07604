#include "http_server/http_date.h"

#include <time.h>

#include <cstring>
#include <ctime>

namespace corvane::http_server {

std::string format_http_date(std::int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  gmtime_r(&t, &tm);
  char buf[64];
  std::size_t n = strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return std::string(buf, n);
}

const std::string& current_http_date() {
  thread_local std::int64_t formatted_at = -1;
  thread_local std::string text;
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  if (now != formatted_at) {
    text = format_http_date(now);
    formatted_at = now;
  }
  return text;
}

std::optional<std::int64_t> parse_http_date(std::string_view text) {
  static constexpr const char* kForms[] = {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT",
                                           "%a %b %e %H:%M:%S %Y"};
  std::string s(text);
  for (const char* form : kForms) {
    struct tm tm {};
    const char* end = strptime(s.c_str(), form, &tm);
    if (end != nullptr && *end == '\0') return static_cast<std::int64_t>(timegm(&tm));
  }
  return std::nullopt;
}

}  // namespace corvane::http_server
