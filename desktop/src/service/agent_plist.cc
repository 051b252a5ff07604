/*
 * Fills the launchd property list by plain text substitution: the path is escaped first, then put
 * into the fixed template.
 */
#include "service/agent_plist.h"

#include "util/text.h"

namespace corvane::desktop {

// The tests pin this text's length, line count and ninth line, and compare the filled result with
// a recorded file, so an edit here has to change those too.
const std::string_view kAgentPlistTemplate =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n"
    "<dict>\n"
    "    <key>Label</key>\n"
    "    <string>com.qvz.corvane</string>\n"
    "    <key>ProgramArguments</key>\n"
    "    <array>\n"
    "        <string>BINARY_PATH_PLACEHOLDER</string>\n"
    "        <string>run</string>\n"
    "        <string>--api-enabled</string>\n"
    "        <string>--api-port</string>\n"
    "        <string>7333</string>\n"
    "    </array>\n"
    "    <key>RunAtLoad</key>\n"
    "    <true/>\n"
    "    <key>KeepAlive</key>\n"
    "    <true/>\n"
    "    <key>AssociatedBundleIdentifiers</key>\n"
    "    <array>\n"
    "        <string>com.qvz.corvane</string>\n"
    "    </array>\n"
    "</dict>\n"
    "</plist>";

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input, so the & of an entity just written is never escaped again: "a<b"
  // gives "a&lt;b", not "a&amp;lt;b".
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string agent_plist(std::string_view daemon_path) {
  // Only the path is escaped; escaping the filled text would destroy the template's own tags.
  return replace_all(kAgentPlistTemplate, kAgentPlistPlaceholder, xml_escape(daemon_path));
}

}  // namespace corvane::desktop
