// Where a static service's content sits in the URL space.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane::static_server {

// The mount path of a `root_path` text: "", "." and "./" give "/"; a text beginning with "/" is kept;
// anything else gets a "/" in front ("app" gives "/app", "./app" gives "/./app"). Taken literally:
// no character has a pattern meaning.
std::string mount_path_for(std::string_view root_path);

// The path a file handler sees for a request path under the mount path: the request path with the
// mount path removed ("/app" itself reads as "/"), or nullopt when the request is not at or below it.
// Mount path "/" takes every path unchanged. A trailing "/" of the mount path does not count.
std::optional<std::string> strip_mount_path(std::string_view mount_path, std::string_view request_path);

}  // namespace corvane::static_server
