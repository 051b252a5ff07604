/*
 * Builds the JavaScript that joins a page to the application: one script that defines
 * window.__CORVANE__, and short ones that deliver events to it. A call from the page is posted as
 * JSON with the token, and a failure rejects with an error message. Delivery walks a copy of the
 * listener list and catches each listener's exception, so one that throws or removes itself does
 * not keep the others from running.
 */
#include "shell/bridge_script.h"

#include <nlohmann/json.hpp>

namespace corvane::desktop {

namespace {

// {TOKEN} and {HANDLER} are filled in as JSON strings.
constexpr std::string_view kScript = R"JS((() => {
  const token = {TOKEN};
  const handler = window.webkit.messageHandlers[{HANDLER}];
  const listeners = new Map();
  const invoke = (command, args = {}) =>
    handler.postMessage(JSON.stringify({ token, command, args })).then(
      (answer) => JSON.parse(answer),
      (error) => Promise.reject(typeof error === "string" ? error : String(error && error.message)));
  const listen = (event, fn) => {
    if (!listeners.has(event)) listeners.set(event, []);
    listeners.get(event).push(fn);
    return () => {
      const list = listeners.get(event) || [];
      const at = list.indexOf(fn);
      if (at >= 0) list.splice(at, 1);
    };
  };
  const deliver = (event, payload) => {
    for (const fn of [...(listeners.get(event) || [])]) {
      try { fn({ event, payload }); } catch (e) { console.error(e); }
    }
  };
  const fixed = (value) => ({ value, writable: false, configurable: false, enumerable: false });
  Object.defineProperty(window, "__CORVANE_SHELL__", fixed(true));
  Object.defineProperty(window, "__CORVANE__", fixed(Object.freeze({ invoke, listen, deliver })));
})();)JS";

void replace(std::string& text, std::string_view from, std::string_view to) {
  // Replaces the first occurrence only, which is enough because each placeholder stands once in
  // the script.
  const std::size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
}

}  // namespace

std::string bridge_script(std::string_view token) {
  std::string script(kScript);
  // dump() adds the quotes and escapes, so the placeholder stands bare in the script.
  replace(script, "{TOKEN}", nlohmann::json(std::string(token)).dump());
  replace(script, "{HANDLER}", nlohmann::json(std::string(kBridgeHandlerName)).dump());
  return script;
}

// The leading test makes the call do nothing on a page without the bridge object. Invalid UTF-8 is
// replaced, where dump() would otherwise throw.
std::string event_script(std::string_view event, const nlohmann::json& payload) {
  // dump() escapes nothing that ends a script, and the text is evaluated, never parsed as HTML.
  return "window.__CORVANE__ && window.__CORVANE__.deliver(" +
         nlohmann::json(std::string(event)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ", " +
         payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ");";
}

}  // namespace corvane::desktop
