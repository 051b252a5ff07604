/*
 * Runs parse_range over a table of header values and file sizes and checks the kind of each
 * result, and the bounds where a single range is expected. The rows cover clamping to the file,
 * ranges with nothing in the file, sets of ranges and malformed values.
 */
#include "reconciler/static_server/byte_range.h"

#include <gtest/gtest.h>

namespace corvane::static_server {
namespace {

using Kind = RangeRequest::Kind;

TEST(ByteRangeTest, InterpretsRangeHeaders) {
  struct Case {
    const char* header;
    std::uint64_t size;
    Kind kind;
    std::uint64_t first, last;
  };
  const Case cases[] = {
      {"bytes=0-9", 100, Kind::Single, 0, 9},
      {"bytes=90-", 100, Kind::Single, 90, 99},
      {"bytes=-10", 100, Kind::Single, 90, 99},
      {"bytes=-500", 100, Kind::Single, 0, 99},
      {"bytes=50-500", 100, Kind::Single, 50, 99},
      {"bytes=100-", 100, Kind::Unsatisfiable, 0, 0},
      {"bytes=-0", 100, Kind::Unsatisfiable, 0, 0},
      {"bytes=0-0", 0, Kind::Unsatisfiable, 0, 0},
      {"bytes=0-1,5-6", 100, Kind::Multiple, 0, 0},
      {"bytes=9-1", 100, Kind::None, 0, 0},
      {"bytes=x-1", 100, Kind::None, 0, 0},
      {"items=0-1", 100, Kind::None, 0, 0},
      {"bytes=", 100, Kind::None, 0, 0},
  };
  for (const auto& c : cases) {
    RangeRequest r = parse_range(c.header, c.size);
    EXPECT_EQ(r.kind, c.kind) << c.header;
    // For the other kinds first and last carry no meaning, so the zeros in those rows are not
    // compared.
    if (c.kind == Kind::Single) {
      EXPECT_EQ(r.first, c.first) << c.header;
      EXPECT_EQ(r.last, c.last) << c.header;
    }
  }
}

}  // namespace
}  // namespace corvane::static_server
