// The content security policy a page is served with.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "assets/asset_table.h"

namespace corvane::desktop {

// nullopt when no policy is configured (then no header is sent and the script hashes have no
// effect). Otherwise `configured` with the table's script hashes for `page` added, each once, to the
// end of its "script-src" directive; a policy without "script-src" is returned as it is (adding
// one would widen nothing: the default source list already governs scripts).
std::optional<std::string> page_policy(const std::optional<std::string>& configured,
                                       const EmbeddedAssetTable& table, std::string_view page);

}  // namespace corvane::desktop
