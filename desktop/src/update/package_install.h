// install_package: puts a verified update package in place of the application's install tree.
//
// The package is a gzip-compressed tar of the whole tree. It is unpacked (reconciler/controller/
// unpack.h: no entry outside the tree, links kept inside it, sizes bounded by `limits`) into the
// package's own directory, which must lie beside the install tree (the same file system). The new
// tree must hold `program` as a regular file, for the restart. Then the new tree takes the install
// tree's permission bits and the two are swapped in one rename, and the old tree is removed with the
// package's directory by the caller. Until that rename nothing in the install tree changes; after it
// the whole new tree is in place. An install directory that holds an entry the new tree lacks (the
// program installed among other programs) is refused, so that nothing but the application's own
// tree is ever swapped out.
//
// Error texts:
//   "cannot unpack the update: {reason}"         (unpack.h's texts)
//   "the update holds no program '{program}'"
//   "cannot put the update in place: {install dir} holds '{name}', which the update does not carry"
//   "cannot put the update in place: {errno text}"
// Call it with one install at a time (feed_updater.h keeps to that).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "reconciler/controller/unpack_budget.h"

namespace corvane::desktop {

std::expected<void, std::string> install_package(const std::filesystem::path& package,
                                                 const std::filesystem::path& install_dir, std::string_view program,
                                                 const UnpackLimits& limits = {});

}  // namespace corvane::desktop
