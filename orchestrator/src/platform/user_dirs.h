// The current user's home directory and per-user application directories (XDG on Linux).
//
// Each reads the environment and the password database afresh; nothing is cached. Pure reads:
// safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace corvane::platform {

// $HOME when it is an absolute path, else the password database's entry of the real user id;
// nullopt when neither gives an absolute path.
std::optional<std::filesystem::path> home_dir();

// $XDG_DATA_HOME when it is an absolute path, else {home}/.local/share; joined with `name`.
// nullopt when neither an absolute XDG_DATA_HOME nor a home directory exists.
std::optional<std::filesystem::path> user_data_dir(std::string_view name);
// $XDG_CACHE_HOME when it is an absolute path, else {home}/.cache; joined with `name`.
std::optional<std::filesystem::path> user_cache_dir(std::string_view name);
// $XDG_CONFIG_HOME when it is an absolute path, else {home}/.config; joined with `name`.
std::optional<std::filesystem::path> user_config_dir(std::string_view name);

}  // namespace corvane::platform
