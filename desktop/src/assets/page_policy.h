// The content security policy a page is served with.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "assets/asset_table.h"

namespace corvane::desktop {

// nullopt when no policy is configured (then no header is sent and the script hashes have no
// effect). Otherwise `configured` with the table's script hashes for `page` added, each once, to the
// end of its "script-src" directive, and `connect_sources` (such as "http://localhost:8787") to the
// end of its "connect-src" directive, each once; a policy without the directive keeps what it has
// (its default source list governs what the directive would).
std::optional<std::string> page_policy(const std::optional<std::string>& configured, const EmbeddedAssetTable& table,
                                       std::string_view page, std::span<const std::string> connect_sources = {});

}  // namespace corvane::desktop
