// The desktop application's configuration record: what the window shell reads to start the
// application (identity, the one window, build locations, packaging, the updater, security).
//
// Every value comes from desktop/corvane.conf.json, turned into code when the program is built
// (desktop/tools/gen_config.py); nothing is read from disk, the environment or the network. A field
// that the document does not set holds the window shell's default written here.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace corvane::desktop {

struct WindowConfig {
  std::string label;  // "main"
  std::string url;    // an asset of the embedded front end: "index.html"
  std::string title;
  // Logical pixels. No position and no maximum size are set.
  double width = 800;
  double height = 600;
  double min_width = 0;
  double min_height = 0;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool shadow = true;
  bool visible = true;
  bool focus = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  bool content_protected = false;
  bool drag_drop = true;  // the shell's file drag-and-drop handling
  bool link_previews = true;
  bool scripts = true;
  bool incognito = false;  // the web view keeps its stored data between runs
};

// How the web view's command messages reach the shell: directly, with no isolating frame.
enum class CommandPattern { Direct };

struct SecurityConfig {
  // The content security policy that every page is served with; nullopt serves no policy.
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  std::vector<std::string> capabilities;  // empty: every rule comes from the command access table
  bool asset_protocol_enabled = false;    // the page cannot load files from the disk through the shell
  std::vector<std::string> asset_protocol_scope;
  bool freeze_prototype = false;
  bool dangerous_disable_asset_csp_modification = false;
  CommandPattern pattern = CommandPattern::Direct;
};

struct BuildConfig {
  std::string dev_url;        // the development server of the front end; parsed when the context is built
  std::string frontend_dist;  // relative to the configuration document
};

struct BundleConfig {
  bool active = false;
  std::vector<std::string> icon;
  std::vector<std::string> external_bin;  // the daemon executable packaged beside the application
};

struct UpdaterConfig {
  // Feed addresses with "{{target}}" and "{{arch}}" left in; the updater fills them in
  // (update_endpoint.h).
  std::vector<std::string> endpoints;
  // Base64 of a minisign public-key file (a comment line and a key line): 152 characters.
  std::string pubkey;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;  // names the per-user directories (app_dirs.h) and the daemon's service label
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  bool macos_private_api = false;
  bool with_global_api = false;  // no global object of the shell's script interface in the page
  std::optional<std::string> linux_app_id;
  BuildConfig build;
  BundleConfig bundle;
  UpdaterConfig updater;  // the plugin configuration's one entry
};

// The package information's texts; the context parses the version (semver.h).
struct PackageText {
  std::string name;
  std::string version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// The record and the package texts of desktop/corvane.conf.json; a fresh copy per call.
AppConfig generated_app_config();
PackageText generated_package_text();

}  // namespace corvane::desktop
