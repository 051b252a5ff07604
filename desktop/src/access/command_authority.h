// The check the command bridge makes before a command of the page runs, and the scope checks of
// the commands that act on addresses.
//
// Pure reads of a constant table: safe from any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "access/access_table.h"

namespace corvane::desktop {

// Where the invoking page comes from.
struct PageOrigin {
  bool local = true;  // served by the application itself (corvane://localhost/)
  std::string url;    // the page's address, for a remote page
};

struct CommandCaller {
  std::string_view window;   // the calling window's label
  std::string_view webview;  // the calling web view's label
  PageOrigin origin;
};

// The grants under which a command may run: empty for a command of the application itself (a key
// without "plugin:"), which the table does not govern while it defines no application permissions.
using MatchedGrants = std::vector<const CommandGrant*>;

// For a key beginning "plugin:": refused when the key is denied; permitted when it is allowed and at
// least one grant matches the caller (a local grant matches only a local page, a remote one a page
// whose URL matches its pattern; and the window label matches one of its window patterns or the web
// view label one of its web view patterns); refused otherwise. Keys compare byte by byte.
// A refusal is the text "Command {key} not allowed by ACL".
std::expected<MatchedGrants, std::string> authorize_command(const CommandAccessTable& table, std::string_view key,
                                                            const CommandCaller& caller);

// The check of "plugin:opener|open_url": `url` must parse (common/url.h) and, with its scheme in
// lower case, match a "url" value of the opener's allow list (its global scope and the command
// scopes of `grants`) and none of its deny list. Gives the address to open; a refusal is
// "Not allowed to open url {url}".
std::expected<std::string, std::string> check_open_url(const CommandAccessTable& table, const MatchedGrants& grants,
                                                       std::string_view url);

}  // namespace corvane::desktop
