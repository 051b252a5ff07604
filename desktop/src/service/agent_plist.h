// The launchd agent's property list for the daemon: a fixed text of 24 lines (668 characters, lines
// ended by a line feed, none after the last) that runs the daemon as
// `{daemon} run --api-enabled --api-port 7333` under the label "com.qvz.corvane", at load and kept
// alive.
#pragma once

#include <string>
#include <string_view>

namespace corvane::desktop {

// The text with "BINARY_PATH_PLACEHOLDER" where the daemon's path goes (line 9).
extern const std::string_view kAgentPlistTemplate;
inline constexpr std::string_view kAgentPlistPlaceholder = "BINARY_PATH_PLACEHOLDER";

// The template with the placeholder replaced by `daemon_path`, in which the characters that mean
// something in XML (& < > " ') are written as their entities, so that any path gives a well-formed
// list that names exactly that path.
std::string agent_plist(std::string_view daemon_path);

// `text` with & < > " ' written as &amp; &lt; &gt; &quot; &apos;.
std::string xml_escape(std::string_view text);

}  // namespace corvane::desktop
