// A reader of service overrides JSON that builds no document tree: for tens of thousands of entries
// the tree holds many times what the overrides themselves take.
//
// It reads only documents whose meaning is plain: an object of service keys, each given once, to
// objects with at most the four fields, each given once, strategies "merge" or "replace", env an
// object of strings given once each, args a list of strings, no NUL and no "=" in an env name.
// Anything else (an unknown field, a null, a number, a duplicate key, a document past the document
// reader's size limit, text that is not JSON) gives none: the document reader then decides, with
// its own errors. What it reads, it reads as the document reader would.
#pragma once

#include <optional>
#include <string_view>

#include "manifest/service_overrides.h"

namespace corvane {

std::optional<ServiceOverrides> read_service_overrides_quickly(std::string_view json);

}  // namespace corvane
