// The text of "instance.json": one JSON object, two-space indentation, keys in field order, absent
// values as null, no final line break. Every text the writer produces reads back into an equal marker.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "reconciler/records/instance_marker.h"

namespace corvane {

// Fails only for a text that cannot be encoded: "path contains invalid UTF-8 characters" (or
// "text contains invalid UTF-8 characters" for another string). An invalid marker is written faithfully.
std::expected<std::string, std::string> write_marker_json(const InstanceMarker& marker);

// Reads one marker. Members may come in any order and unknown keys are skipped; a repeated key is an
// error except inside `env` (the last value wins); the first missing required key is named in field
// order. Failures read "<reason> at line N column M". Does not call validate().
std::expected<InstanceMarker, std::string> read_marker_json(std::string_view text);

}  // namespace corvane
