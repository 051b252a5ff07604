// ApplicationContext: the constant description of the desktop application that the window shell is
// started with. Built once, on the start-up thread, before the window shell starts; nothing in it
// changes afterwards, and the window layer only reads it.
#pragma once

#include <expected>
#include <string>

#include "access/access_table.h"
#include "access/permission_manifest.h"
#include "assets/asset_table.h"
#include "common/semver.h"
#include "common/url.h"
#include "config/app_config.h"
#include "config/icon.h"

namespace corvane::desktop {

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// What the command bridge consults for every command of the page.
struct CommandAuthority {
  PermissionManifestTable manifests;
  CommandAccessTable access;
};

struct ApplicationContext {
  AppConfig config;
  Url dev_url;  // config.build.dev_url, parsed
  PackageInfo package;
  EmbeddedAssetTable assets;      // over the constant table of the front end's build
  RgbaImage default_window_icon;  // also the tray's icon; no application or tray icon of its own
  CommandAuthority authority;
};

// Fills the record from the generated configuration, parses the development-server address and the
// package version, builds the permission manifests and resolves the access table. Refers to the
// asset bytes and icon pixels where they lie; copies and decompresses nothing of them.
// Fails only if a constant does not parse: "cannot build the application context: {reason}".
std::expected<ApplicationContext, std::string> build_application_context();

}  // namespace corvane::desktop
