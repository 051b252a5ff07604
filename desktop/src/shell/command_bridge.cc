/*
 * Turns the text of one page message into one answer. handle() parses it, checks the token and the
 * shape of each field, and then follows one of two paths. A key beginning "plugin:" goes to
 * plugin_command(), whose returned reply is passed to the callback at once; a bare name is offered
 * to the handlers in order, and the one that takes it becomes responsible for the callback. The
 * later steps rely on the earlier ones, so their order matters. new_bridge_token() makes a token
 * that a bridge can be constructed with.
 */
#include "shell/command_bridge.h"

#include <sys/random.h>

#include <array>
#include <nlohmann/json.hpp>

#include "shell/app_commands.h"
#include "util/utf8.h"

namespace corvane::desktop {

namespace {

// The plugins the shell registers, under the names of their command keys (a core module's name is
// its plugin name). No log plugin is among them.
constexpr std::array<std::string_view, 19> kRegisteredPlugins = {"app",
                                                                 "event",
                                                                 "image",
                                                                 "menu",
                                                                 "path",
                                                                 "resources",
                                                                 "tray",
                                                                 "webview",
                                                                 "window",
                                                                 "single-instance",
                                                                 "fs",
                                                                 "shell",
                                                                 "dialog",
                                                                 "http",
                                                                 "devtools",
                                                                 "updater",
                                                                 "process",
                                                                 "opener",
                                                                 "clipboard-manager"};

bool registered(std::string_view plugin) {
  for (std::string_view p : kRegisteredPlugins) {
    if (p == plugin) return true;
  }
  return false;
}

// Compares every byte whatever the first difference, so the answer's time tells nothing of the token.
bool same_token(std::string_view a, std::string_view b) {
  // The loop below indexes both texts by the length of `a`, so unequal lengths must leave here.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // XOR leaves a bit set where two bytes differ and OR keeps it: 'a' against 'b' gives 0x61 ^ 0x62
  // = 3, so `diff` stays nonzero even if the later bytes agree.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The page's own texts (a command's name, an address) are quoted by a short prefix.
std::string refused(std::string_view key) { return "Command " + clipped(key) + " not allowed by ACL"; }

}  // namespace

void CommandBridge::handle(std::string_view message, const CommandCaller& caller, Answer answer) const {
  const auto invalid = [&] { answer(std::unexpected(std::string("invalid command message"))); };
  // With exceptions off, malformed text yields a discarded value, which is not an object, so the
  // next check answers it like an array or a bare number.
  const nlohmann::json parsed = nlohmann::json::parse(message, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return invalid();
  const auto token = parsed.find("token");
  const auto command = parsed.find("command");
  const auto args = parsed.find("args");
  // The type test must come before get_ref(), which throws when the value is not a string.
  if (token == parsed.end() || !token->is_string() || !same_token(token->get_ref<const std::string&>(), token_)) {
    return invalid();
  }
  if (command == parsed.end() || !command->is_string()) return invalid();
  // Leaving out "args" is allowed, but one that is present must be an object; even null is
  // refused.
  if (args != parsed.end() && !args->is_object()) return invalid();
  const std::string& key = command->get_ref<const std::string&>();
  const nlohmann::json* given = args == parsed.end() ? nullptr : &*args;

  if (key.starts_with("plugin:")) return answer(plugin_command(key, given, caller));
  const nlohmann::json none = nlohmann::json::object();
  for (AppCommandHandler* handler : commands_) {
    // `answer` is not moved, so a handler that returns false leaves it usable for the next one and
    // for the error below. The arguments live in `parsed` or `none` and end with this call; a
    // handler that answers later must copy what it needs.
    if (handler->dispatch(key, given ? *given : none, answer)) return;
  }
  answer(std::unexpected("Command " + clipped(key) + " not found"));
}

BridgeReply CommandBridge::plugin_command(const std::string& key, const nlohmann::json* args,
                                          const CommandCaller& caller) const {
  // The table is asked before the plugin list, so a key it refuses gets the ACL text even when its
  // plugin is not registered.
  auto grants = authorize_command(table_, key, caller);
  if (!grants) return std::unexpected(grants.error());
  const std::size_t bar = key.find('|');
  // The caller has checked the 7-byte prefix "plugin:", so a bar is at 7 or later and bar - 7
  // cannot wrap. In "plugin:opener|open_url" the bar is at 13, which gives 6 bytes, "opener";
  // without a bar the rest of the key is the name.
  const std::string_view plugin = std::string_view(key).substr(7, bar == std::string::npos ? bar : bar - 7);
  if (!registered(plugin)) return std::unexpected("plugin " + clipped(plugin) + " not found");

  if (key != "plugin:opener|open_url") return std::unexpected(refused(key));
  // Stays null when there are no arguments, no `url`, or a `url` that is not text, so all three
  // share one error.
  const nlohmann::json* url = nullptr;
  if (args) {
    if (const auto u = args->find("url"); u != args->end() && u->is_string()) url = &*u;
  }
  if (!url) return std::unexpected(std::string("invalid args `url` for command `open_url`"));
  auto target = check_open_url(table_, *grants, url->get_ref<const std::string&>());
  if (!target) return std::unexpected(target.error());
  // The opener gets the address that the check returned, not the page's own spelling.
  if (auto opened = opener_.open(*target); !opened) return std::unexpected(opened.error());
  return std::string("null");
}

std::string new_bridge_token() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    // getrandom() may deliver fewer bytes than asked or return -1. Only a positive count moves
    // `filled` on, so the token is not built before all 16 bytes are filled.
    if (n > 0) filled += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    // High half first: the byte 0xa7 becomes "a7", so 16 bytes give 32 digits.
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

}  // namespace corvane::desktop
