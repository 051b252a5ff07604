// CommandBridge: what happens to one command message of the page, from its text to its answer.
//
// The page's bridge script (bridge_script.h) posts each invocation as the JSON text
// {"token": …, "command": key, "args": {…}}. The token is a secret of this launch that only the
// script of the main page holds, so a message from any other frame, or one the page forges, fails
// with "invalid command message" before anything is looked up. Then, in this order:
//   1. a key beginning "plugin:" must pass the access table ("Command {key} not allowed by ACL");
//   2. its plugin must be one the shell registers ("plugin {name} not found");
//   3. "plugin:opener|open_url" needs a text argument `url` ("invalid args `url` for command
//      `open_url`"), which must pass the opener's scope ("Not allowed to open url {url}") before it
//      is handed to the UrlOpener; it answers null;
//   4. every other permitted plugin command is one the shell does not carry: it answers as the
//      table refuses ("Command {key} not allowed by ACL");
//   5. a bare name is a command of the application: it goes to the first of the application's
//      command handlers (app_commands.h) that takes it, with the call's arguments ({} when none),
//      and that handler answers it; a name that none takes fails "Command {name} not found".
//
// Apart from the opener's effect and the handlers', handle() is a function of the message and the
// table. It is called on the window's thread; every answer but a handler's is given on that thread
// before handle() returns, a handler's possibly later and from any thread.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "access/command_authority.h"

namespace corvane::desktop {

// Hands an address that passed its checks to the desktop to open.
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // The failure's text, shown to the page as it is.
  virtual std::expected<void, std::string> open(const std::string& url) = 0;
};

// A success is the answer's JSON text; a failure the error text the page's call fails with.
using BridgeReply = std::expected<std::string, std::string>;

class AppCommandHandler;

class CommandBridge {
 public:
  // Called exactly once with the answer of one message.
  using Answer = std::function<void(BridgeReply)>;

  // `table`, `opener` and every handler must outlive the bridge; handlers are asked in this order.
  CommandBridge(const CommandAccessTable& table, std::string token, UrlOpener& opener,
                std::vector<AppCommandHandler*> commands = {})
      : table_(table), token_(std::move(token)), opener_(opener), commands_(std::move(commands)) {}

  void handle(std::string_view message, const CommandCaller& caller, Answer answer) const;

  const std::string& token() const { return token_; }

 private:
  const CommandAccessTable& table_;
  std::string token_;
  UrlOpener& opener_;
  std::vector<AppCommandHandler*> commands_;

  BridgeReply plugin_command(const std::string& key, const nlohmann::json* args, const CommandCaller& caller) const;
};

// A fresh random token for one launch: 32 lower-case hex digits from the kernel's random source.
std::string new_bridge_token();

}  // namespace corvane::desktop
