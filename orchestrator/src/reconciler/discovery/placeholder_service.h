// The definition that discovery rebuilds from a marker alone, for instances whose manifest
// definition it does not know: the recorded program, port, environment and arguments (or static
// port and root), default health check and restart policy, "5s" shutdown timeout.
#pragma once

#include <string>

#include "manifest/service.h"
#include "reconciler/records/instance_marker.h"

namespace corvane {

// A binary definition when marker.is_binary(), else a static one from static_info. Requires one
// of the two (the caller checks).
Service placeholder_service(const InstanceMarker& marker, std::string source);

}  // namespace corvane
