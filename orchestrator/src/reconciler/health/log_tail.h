// Reading the last lines of a log file from its end, without reading what lies before them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace corvane::health {

inline constexpr std::size_t kTailChunk = 64 * 1024;

// The bytes of the last `max_lines` lines of the open file `fd` as it is at the call (its size is
// taken once; what is appended later is not read). A line ends at a line feed; a last line without
// one is a line, and a final line feed starts no new line. Finds where the window
// begins by scanning backwards in chunks of `chunk` bytes, then reads the window in one piece.
// Fails with CorvaneError::Io on a read error, and when `fd` is not a regular file ("Is a
// directory"; "Illegal seek" for a FIFO, socket or device).
Result<std::string> read_tail(int fd, std::size_t max_lines, std::size_t chunk = kTailChunk);

// Splits `text` into lines at line feeds, removing each line feed and a carriage return right
// before it. A final line feed starts no new line; empty text has no lines.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace corvane::health
