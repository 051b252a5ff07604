// Which processes hold given sockets: a search of /proc/PID/fd for links "socket:[inode]".
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "platform/sock_diag.h"

namespace corvane::platform {

// Appends to each socket's entry.pids, in /proc order, the processes holding its inode. Only
// sockets with an inode are searched for, and nothing is read when none has one. The processes
// whose /proc/PID belongs to the user of one of those sockets (processes running as that user)
// are read first; the others only for the sockets none of those holds (a socket made before its
// process changed user, or passed to another user's process). Processes whose descriptors cannot
// be read hold nothing.
// Fails with the reader's text when proc_root cannot be listed.
std::expected<void, std::string> find_socket_holders(const std::filesystem::path& proc_root,
                                                     std::vector<ListedSocket>& sockets);

// As find_socket_holders, but reads only the descriptors of `candidates` (in their order, each
// once); nothing is read when no socket has an inode. A candidate whose descriptors cannot be
// read holds nothing, so this never fails.
std::expected<void, std::string> find_socket_holders_among(const std::filesystem::path& proc_root,
                                                           std::vector<ListedSocket>& sockets,
                                                           std::span<const pid_t> candidates);

}  // namespace corvane::platform
