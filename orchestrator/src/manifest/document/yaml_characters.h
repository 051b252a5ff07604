// The characters a YAML text may hold, checked before it is parsed: well-formed UTF-8 of printable
// characters (tab, line feed, carriage return, U+0020..U+007E, U+0085, U+00A0..U+D7FF,
// U+E000..U+FFFD, U+10000..U+10FFFF). The parser beneath the YAML reader checks neither. Also one
// arrangement that crashes that parser (libfyaml 0.7.12): a block indicator (`-`, `?`, `:` and a
// blank) followed by blanks holding a tab and then `?`, `:`, `|`, `>`, or `-` and a blank
// (`? c:\t:`), where `|` and `>` count only after a `?` indicator somewhere earlier. The parser
// refuses all of it too where it does not crash, except that `|` and `>`; the check is textual, so
// it also refuses it inside a quoted or block scalar or a comment.
#pragma once

#include <optional>
#include <string_view>

#include "manifest/document/read_error.h"

namespace corvane::doc {

// The first fault, placed at the first byte of the character it is in (line 1-based, a line break
// being a line feed, a carriage return or both together; column in characters); nothing when the
// text is sound. The texts:
//   "invalid leading UTF-8 octet"        a byte that cannot start a character
//   "invalid trailing UTF-8 octet"       a character cut short by a byte that cannot continue it
//   "incomplete UTF-8 octet sequence"    a character cut short by the end of the text
//   "invalid length of a UTF-8 sequence" an overlong form
//   "invalid Unicode character"          a surrogate, or above U+10FFFF
//   "control characters are not allowed" a character outside the printable set
//   "cannot use tab for indentation of block entry"   the arrangement above, placed at the tab
std::optional<ReadError> check_yaml_characters(std::string_view text);

}  // namespace corvane::doc
