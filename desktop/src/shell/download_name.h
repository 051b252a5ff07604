// Where a download that the page starts is saved: under a safe name in the user's download
// directory, never over an existing entry. No display needed; the window layer calls these when
// WebKit asks for a download's destination.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::desktop {

// The longest saved name, in bytes; leaves room for a " (999)" added to tell it from another file.
inline constexpr std::size_t kMaxDownloadNameBytes = 200;
// The name given to a download whose suggested name leaves nothing.
inline constexpr std::string_view kFallbackDownloadName = "download";

// The suggested name made safe to save under: only what follows its last "/" or "\", with control
// characters (bytes below 0x20, and 0x7F) removed, invalid UTF-8 replaced by U+FFFD, leading dots and
// blanks and trailing blanks removed, and shortened to at most kMaxDownloadNameBytes bytes without
// cutting a character, keeping an extension of up to 16 bytes. An empty result gives
// kFallbackDownloadName. The result is one plain path component: never "." or "..", never hidden.
std::string safe_download_name(std::string_view suggested);

// `dir` / `name` when no entry of that name exists (a dangling link counts as one); else the first
// free "{stem} (n){extension}" for n from 1 to 999; nullopt when all are taken. `name` must be a
// result of safe_download_name.
std::optional<std::filesystem::path> free_download_path(const std::filesystem::path& dir, std::string_view name);

}  // namespace corvane::desktop
