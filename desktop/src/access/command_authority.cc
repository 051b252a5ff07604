/*
 * Decides whether a page's command may run and, for opening addresses, whether the address is
 * within scope. authorize_command looks the key up in the table, deny list first, and collects the
 * grants that fit the caller's origin and labels. Those grants then go to check_open_url, which
 * gathers the opener's global scope and the scopes the grants name, and tests the parsed address
 * against them. The grants are pointers into the table, so it must outlive them and keep its grant
 * lists unchanged.
 */
#include "access/command_authority.h"

#include "common/glob.h"
#include "common/url.h"
#include "util/utf8.h"

namespace corvane::desktop {

namespace {

bool any_match(const std::vector<std::string>& patterns, std::string_view text) {
  for (const std::string& p : patterns) {
    if (glob_match(p, text)) return true;
  }
  return false;
}

bool grant_matches(const CommandGrant& grant, const CommandCaller& caller) {
  const bool context = grant.context.local
                           ? caller.origin.local
                           : !caller.origin.local && glob_match(grant.context.remote_pattern, caller.origin.url);
  // An empty pattern list matches nothing, so a grant with neither window nor web view patterns
  // fits no caller.
  return context && (any_match(grant.windows, caller.window) || any_match(grant.webviews, caller.webview));
}

// True when a `key` text of one of `values` matches `target`.
bool scope_matches(const std::vector<AclValue>& values, std::string_view key, std::string_view target) {
  for (const AclValue& v : values) {
    const std::string* pattern = v.text_at(key);
    if (pattern && glob_match(*pattern, target)) return true;
  }
  return false;
}

}  // namespace

std::expected<MatchedGrants, std::string> authorize_command(const CommandAccessTable& table, std::string_view key,
                                                            const CommandCaller& caller) {
  // This is success with an empty list, so a caller must not take the lack of grants for a
  // refusal.
  if (!key.starts_with("plugin:") && !table.application_permissions) return MatchedGrants{};
  const auto refused = [&] { return std::unexpected("Command " + clipped(key) + " not allowed by ACL"); };
  if (table.denied.contains(std::string(key))) return refused();
  const auto allowed = table.allowed.find(std::string(key));
  if (allowed == table.allowed.end()) return refused();
  MatchedGrants matched;
  for (const CommandGrant& grant : allowed->second) {
    if (grant_matches(grant, caller)) matched.push_back(&grant);
  }
  if (matched.empty()) return refused();
  return matched;
}

std::expected<std::string, std::string> check_open_url(const CommandAccessTable& table, const MatchedGrants& grants,
                                                       std::string_view url) {
  const auto refused = [&] { return std::unexpected("Not allowed to open url " + clipped(url)); };
  const auto parsed = parse_url(url);
  if (!parsed) return refused();
  // The patterns see the parsed text and the same text is returned, so the address that was
  // checked is the one handed back.
  const std::string target = parsed->text();
  std::vector<const AccessScope*> scopes;
  if (const auto global = table.global_scopes.find("opener"); global != table.global_scopes.end()) {
    scopes.push_back(&global->second);
  }
  for (const CommandGrant* grant : grants) {
    if (!grant->scope) continue;
    if (const auto s = table.command_scopes.find(*grant->scope); s != table.command_scopes.end()) {
      scopes.push_back(&s->second);
    }
  }
  bool allowed = false;
  for (const AccessScope* scope : scopes) {
    // A deny match in any scope ends the check, even when an earlier scope has already allowed the
    // address.
    if (scope_matches(scope->deny, "url", target)) return refused();
    allowed = allowed || scope_matches(scope->allow, "url", target);
  }
  if (!allowed) return refused();
  return target;
}

}  // namespace corvane::desktop
