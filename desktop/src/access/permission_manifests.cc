// The manifests of the core modules and of the plugins other than the file system's (that one is
// fs_manifest.cc). All but "core", "devtools" and "opener" follow the rule of rule_manifest exactly.
#include <utility>

#include "access/permission_manifest.h"
#include "util/text.h"

namespace corvane::desktop {

// Turns a command name into the identifier of its allowing permission by swapping underscores for
// hyphens: "read_image" becomes "allow-read-image". The default sets below spell these identifiers
// out as literals, so a change to the spelling here must be made in those lists too.
std::string allow_permission(std::string_view command) { return "allow-" + replace_all(command, "_", "-"); }
// Uses the same spelling as allow_permission, so the two identifiers of a command differ only in
// their prefix: "deny-read-image" beside "allow-read-image".
std::string deny_permission(std::string_view command) { return "deny-" + replace_all(command, "_", "-"); }

// Derives a manifest from command names alone, with two permissions per command: {"exit",
// "restart"} gives allow-exit, deny-exit, allow-restart and deny-restart. The names in default_set
// are stored as given and not compared with the permissions made here, so a misspelt one passes
// through unnoticed.
PermissionManifest rule_manifest(const std::vector<std::string>& commands,
                                 std::optional<std::vector<std::string>> default_set) {
  PermissionManifest m;
  for (const std::string& command : commands) {
    // Only the identifier gets hyphens. The command itself is stored with its underscores, so
    // "fetch_cancel" is what the permission "allow-fetch-cancel" lists. The deny twin puts the
    // command in commands_deny instead and leaves commands_allow untouched.
    PermissionDefinition allow{.identifier = allow_permission(command), .commands_allow = {command}};
    PermissionDefinition deny{.identifier = deny_permission(command), .commands_deny = {command}};
    // std::move is only a cast, so naming the identifier as key beside it is fine: the key is
    // copied before the definition's strings are moved into the value. A command listed twice
    // changes nothing, because emplace keeps the entry already there.
    m.permissions.emplace(allow.identifier, std::move(allow));
    m.permissions.emplace(deny.identifier, std::move(deny));
  }
  // The test is for presence, not for content. An empty vector still makes a set called "default"
  // that holds no permission, as for "clipboard-manager", while nullopt makes no set at all, as
  // for "devtools".
  if (default_set) m.default_set = PermissionSetDefinition{"default", "", std::move(*default_set)};
  return m;
}

namespace {

// One row of the table below, holding the input for a single rule_manifest call. The row owns its
// vectors, so the caller may move them out.
struct RuleManifest {
  const char* key;
  std::vector<std::string> commands;
  // Holds permission identifiers in their hyphenated form, not command names. Nullopt and an empty
  // list mean different things, see rule_manifest.
  std::optional<std::vector<std::string>> default_set;
};

// The data behind the rule. A new command belongs in the first list of its row, which creates its
// allow and deny permissions; it becomes part of the default set only if its "allow-" identifier
// is also added to the second list. "shell" shows the difference: it has five commands, but its
// default set holds just "allow-open". In the "opener" row, "allow-default-urls" matches no
// command, since build_permission_manifests adds that permission afterwards.
std::vector<RuleManifest> rule_manifests() {
  return {
      {"clipboard-manager",
       {"clear", "read_image", "read_text", "write_html", "write_image", "write_text"},
       std::vector<std::string>{}},
      {"core:app",
       {"app_hide", "app_show", "bundle_type", "default_window_icon", "fetch_data_store_identifiers", "identifier",
        "name", "remove_data_store", "set_app_theme", "set_dock_visibility", "shell_version", "version"},
       std::vector<std::string>{"allow-version", "allow-name", "allow-shell-version", "allow-identifier",
                                "allow-bundle-type"}},
      {"core:event",
       {"emit", "emit_to", "listen", "unlisten"},
       std::vector<std::string>{"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
      {"core:image",
       {"from_bytes", "from_path", "new", "rgba", "size"},
       std::vector<std::string>{"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
      {"core:menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"},
       std::vector<std::string>{"allow-new",
                                "allow-append",
                                "allow-prepend",
                                "allow-insert",
                                "allow-remove",
                                "allow-remove-at",
                                "allow-items",
                                "allow-get",
                                "allow-popup",
                                "allow-create-default",
                                "allow-set-as-app-menu",
                                "allow-set-as-window-menu",
                                "allow-text",
                                "allow-set-text",
                                "allow-is-enabled",
                                "allow-set-enabled",
                                "allow-set-accelerator",
                                "allow-set-as-windows-menu-for-nsapp",
                                "allow-set-as-help-menu-for-nsapp",
                                "allow-is-checked",
                                "allow-set-checked",
                                "allow-set-icon"}},
      {"core:path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
       std::vector<std::string>{"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
                                "allow-dirname", "allow-extname", "allow-basename", "allow-is-absolute"}},
      {"core:resources", {"close"}, std::vector<std::string>{"allow-close"}},
      {"core:tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
       std::vector<std::string>{"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon",
                                "allow-set-menu", "allow-set-tooltip", "allow-set-title", "allow-set-visible",
                                "allow-set-temp-dir-path", "allow-set-icon-as-template",
                                "allow-set-show-menu-on-left-click"}},
      {"core:webview",
       {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
        "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize", "set_webview_background_color",
        "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
        "webview_hide", "webview_position", "webview_show", "webview_size"},
       std::vector<std::string>{"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
                                "allow-internal-toggle-devtools"}},
      {"core:window",
       {"available_monitors",
        "center",
        "close",
        "create",
        "current_monitor",
        "cursor_position",
        "destroy",
        "get_all_windows",
        "hide",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "maximize",
        "minimize",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "request_user_attention",
        "scale_factor",
        "set_always_on_bottom",
        "set_always_on_top",
        "set_background_color",
        "set_badge_count",
        "set_badge_label",
        "set_closable",
        "set_content_protected",
        "set_cursor_grab",
        "set_cursor_icon",
        "set_cursor_position",
        "set_cursor_visible",
        "set_decorations",
        "set_effects",
        "set_enabled",
        "set_focus",
        "set_focusable",
        "set_fullscreen",
        "set_icon",
        "set_ignore_cursor_events",
        "set_max_size",
        "set_maximizable",
        "set_min_size",
        "set_minimizable",
        "set_overlay_icon",
        "set_position",
        "set_progress_bar",
        "set_resizable",
        "set_shadow",
        "set_simple_fullscreen",
        "set_size",
        "set_size_constraints",
        "set_skip_taskbar",
        "set_theme",
        "set_title",
        "set_title_bar_style",
        "set_visible_on_all_workspaces",
        "show",
        "start_dragging",
        "start_resize_dragging",
        "theme",
        "title",
        "toggle_maximize",
        "unmaximize",
        "unminimize"},
       std::vector<std::string>{"allow-get-all-windows",    "allow-scale-factor",
                                "allow-inner-position",     "allow-outer-position",
                                "allow-inner-size",         "allow-outer-size",
                                "allow-is-fullscreen",      "allow-is-minimized",
                                "allow-is-maximized",       "allow-is-focused",
                                "allow-is-decorated",       "allow-is-resizable",
                                "allow-is-maximizable",     "allow-is-minimizable",
                                "allow-is-closable",        "allow-is-visible",
                                "allow-is-enabled",         "allow-title",
                                "allow-current-monitor",    "allow-primary-monitor",
                                "allow-monitor-from-point", "allow-available-monitors",
                                "allow-cursor-position",    "allow-theme",
                                "allow-is-always-on-top",   "allow-internal-toggle-maximize"}},
      {"devtools", {}, std::nullopt},
      {"dialog",
       {"ask", "confirm", "message", "open", "save"},
       std::vector<std::string>{"allow-ask", "allow-confirm", "allow-message", "allow-save", "allow-open"}},
      {"http",
       {"fetch", "fetch_cancel", "fetch_read_body", "fetch_send"},
       std::vector<std::string>{"allow-fetch", "allow-fetch-cancel", "allow-fetch-read-body", "allow-fetch-send"}},
      {"log", {"log"}, std::vector<std::string>{"allow-log"}},
      {"opener",
       {"open_path", "open_url", "reveal_item_in_dir"},
       std::vector<std::string>{"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}},
      {"process", {"exit", "restart"}, std::vector<std::string>{"allow-exit", "allow-restart"}},
      {"shell", {"execute", "kill", "open", "spawn", "stdin_write"}, std::vector<std::string>{"allow-open"}},
      {"updater",
       {"check", "download", "download_and_install", "install"},
       std::vector<std::string>{"allow-check", "allow-download", "allow-install", "allow-download-and-install"}},
  };
}

}  // namespace

// Assembles the full table in steps: the rows that follow the rule, then "core", then the extra
// permission of "opener", then "fs". The opener step must come after the loop, because it changes
// an entry the loop has made.
PermissionManifestTable build_permission_manifests() {
  PermissionManifestTable table;
  // The vector returned by rule_manifests lives until the loop ends and belongs to nobody else, so
  // each default set can be moved out of its row. The commands are only read.
  for (auto& m : rule_manifests()) table.emplace(m.key, rule_manifest(m.commands, std::move(m.default_set)));

  // The core has no commands of its own; its default set stands for the modules' default sets.
  PermissionManifest core;
  // Each member is a module's key followed by ":default", so "core:path:default" means the default
  // set of the key "core:path". The list is written by hand and matches the nine "core:" rows
  // above; a new core module must be added here as well, or the default set of "core" will not
  // include it.
  core.default_set = PermissionSetDefinition{
      "default",
      "",
      {"core:path:default", "core:event:default", "core:window:default", "core:webview:default", "core:app:default",
       "core:image:default", "core:resources:default", "core:menu:default", "core:tray:default"}};
  table.emplace("core", std::move(core));

  // The opener's addresses: a scope permission that allows no command.
  PermissionDefinition urls{.identifier = "allow-default-urls"};
  // Creates the empty list that the loop appends to. The optional starts without a value, and
  // reaching through it before this call would be undefined behaviour.
  urls.scope_allow.emplace();
  for (const char* pattern : {"mailto:*", "tel:*", "http://*", "https://*"}) {
    urls.scope_allow->push_back(AclValue::text_entry("url", pattern));
  }
  // at() throws std::out_of_range if the "opener" row is gone, where operator[] would quietly
  // create an empty manifest. The identifier must stay equal to the "allow-default-urls" named in
  // that row's default set.
  table.at("opener").permissions.emplace(urls.identifier, std::move(urls));

  // This manifest is built elsewhere. Do not add an "fs" row to rule_manifests: it would enter the
  // table first, and emplace would then drop this one.
  table.emplace("fs", build_fs_manifest());
  return table;
}

}  // namespace corvane::desktop
