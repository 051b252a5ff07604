// The page's side of the command bridge: a script the shell adds to the main page at document
// start, before any script of the page runs, and the scripts with which the shell sends events.
//
// What the page gets (both frozen, not writable):
//   window.__CORVANE_SHELL__ === true     the marker: the page runs inside the window shell
//   window.__CORVANE__.invoke(command, args = {})
//       a Promise of the command's answer; it rejects with the error text (a string)
//   window.__CORVANE__.listen(event, handler)
//       calls handler({event, payload}) for each event of that name the shell sends; returns a
//       function that removes the handler
// The script posts to the message handler kBridgeHandlerName with the launch's token
// (command_bridge.h), which it keeps where no other script can read it.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace corvane::desktop {

inline constexpr std::string_view kBridgeHandlerName = "corvane";

// The document-start script, holding `token`.
std::string bridge_script(std::string_view token);

// A script that delivers the event {event, payload} to every listener of `event` in the page, in
// the order they were added; a listener that throws does not keep the others from it.
std::string event_script(std::string_view event, const nlohmann::json& payload);

}  // namespace corvane::desktop
