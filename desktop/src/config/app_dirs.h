// The application's five per-user directories, named after its identifier: the base directories of
// the file-system access scope ("$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG").
//
// On Linux they follow XDG: configuration under $XDG_CONFIG_HOME (else ~/.config), data and local
// data under $XDG_DATA_HOME (else ~/.local/share), cache under $XDG_CACHE_HOME (else ~/.cache), each
// joined with the identifier, and the log directory "logs" inside the data directory. An XDG
// variable counts only when it holds an absolute path. Reads the environment afresh on each call;
// creates nothing. Safe from any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::desktop {

struct AppDirs {
  std::filesystem::path config;
  std::filesystem::path data;
  std::filesystem::path local_data;
  std::filesystem::path cache;
  std::filesystem::path log;
};

// nullopt when there is no home directory and the XDG variables do not give every base.
// `identifier` must be one plain path component (it is the configuration's constant).
std::optional<AppDirs> app_dirs(std::string_view identifier);

// Creates the data, cache and log directories (with their parents) where they are missing; the
// first that cannot be made fails with "Cannot create the directory {path}: {error}" (a regular
// file in its place, say). The shell checks them before its web view is made, which cannot live
// without them.
std::expected<void, std::string> create_app_dirs(const AppDirs& dirs);

}  // namespace corvane::desktop
