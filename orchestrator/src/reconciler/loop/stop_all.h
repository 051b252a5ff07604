// Stopping running instances: every one at the reconciler's stop, and the orphans of a pass.
//
// A discovered instance is stopped with the manifest's definition of its service when the manifest
// lists it (so its own shutdown_timeout sets the grace), else with the definition that discovery
// rebuilt from its marker. Each stop holds the service's lock and runs in a task of its own: a
// caller whose wait ends early never leaves a stop half done.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "manifest/manifest.h"
#include "reconciler/loop/reconciler.h"
#include "util/duration.h"
#include "util/error.h"

namespace corvane {

// The definition to stop a discovered instance with (see above); `manifest` may be null.
Service stop_definition(const Manifest* manifest, const std::string& name, const ServiceInstance& instance);

enum class LockWait { Wait, DoNotWait };

// controller stop of `definition` with `timeout` under the lock of `name`. With DoNotWait, gives
// none (and stops nothing) when another operation holds that lock.
boost::asio::awaitable<std::optional<Status>> stop_instance(Reconciler reconciler, std::string name, Service definition,
                                                            Duration timeout, LockWait wait);

}  // namespace corvane
