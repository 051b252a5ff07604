// The user's download directory, found as `xdg-user-dir DOWNLOAD` finds it, with ~/Downloads as
// the last resort: the last XDG_DOWNLOAD_DIR line of {config}/user-dirs.dirs ({config}:
// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config), whose value between double quotes
// is "$HOME" optionally followed by "/..." or an absolute path; else $XDG_DOWNLOAD_DIR when it is an
// absolute path; else {home}/Downloads. Reads the environment and the file afresh on each call;
// creates nothing. Safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace corvane::desktop {

// nullopt only when there is no home directory and neither the file nor the variable names one.
std::optional<std::filesystem::path> user_download_dir();

// The XDG_DOWNLOAD_DIR value of the text of a user-dirs.dirs file, "$HOME" read as `home`; nullopt
// when no line gives a usable value (comments, other names, unquoted or relative values, and a
// "$HOME" value without a home do not).
std::optional<std::filesystem::path> download_dir_from_user_dirs(std::string_view text,
                                                                 const std::optional<std::filesystem::path>& home);

}  // namespace corvane::desktop
