// Which processes hold given sockets: a search of /proc/PID/fd for links "socket:[inode]".
#pragma once

#include <cstdint>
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

// The descriptor of `pid` through which it holds socket `inode` (the first its table lists), or -1 when it holds none
// or its descriptors cannot be read.
int descriptor_holding(const std::filesystem::path& proc_root, pid_t pid, std::uint64_t inode);

// Whether descriptor `fd` of `pid` is socket `inode` now: one link read, where
// descriptor_holding reads the whole table.
bool holds_through(const std::filesystem::path& proc_root, pid_t pid, int fd, std::uint64_t inode);

}  // namespace corvane::platform
