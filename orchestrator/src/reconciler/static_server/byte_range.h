// The Range request header, for one byte range of a file.
#pragma once

#include <cstdint>
#include <string_view>

namespace corvane::static_server {

struct RangeRequest {
  enum class Kind {
    None,           // no usable Range header: send the whole file
    Single,         // one satisfiable range: first..last (inclusive)
    Unsatisfiable,  // one range outside the file (416)
    Multiple,       // more than one range (416, not served)
  };
  Kind kind = Kind::None;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

// Interprets a Range header value against a file of `size` bytes. A value that is not a valid
// "bytes=" range set is ignored (Kind::None), as is any unit other than bytes.
RangeRequest parse_range(std::string_view header, std::uint64_t size);

}  // namespace corvane::static_server
