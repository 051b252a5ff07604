// Kinds of YAML plain scalars, by the YAML 1.2 core schema:
//   null   ~ null Null NULL and the empty text
//   bool   true True TRUE false False FALSE
//   int    [-+]?[0-9]+, 0o[0-7]+, 0x[0-9a-fA-F]+
//   float  [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?, [-+]?(\.inf|\.Inf|\.INF),
//          \.nan|\.NaN|\.NAN
// Anything else (yes, no, on, off, 0b1, 1_000, 2024-01-01, ...) is a String. Integers follow node.h:
// negative ones are Int, the others UInt, and one outside 64 bits is a Float.
#pragma once

#include "manifest/document/node.h"

namespace corvane::doc {

// Sets the kind and the value of `n` from its text; the text is kept as written.
void resolve_plain_scalar(Node& n);

}  // namespace corvane::doc
