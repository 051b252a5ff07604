// The operations of Orchestrator on one service (defined in service_operations.cc).
//
// get_service, list_services, check_health_service and list_service_logs forward to the
// reconciler's queries unchanged.
//
// start_service(name): under the service's lock: the service must be a key of the current
// manifest (ServiceNotFound); a binary service whose marker records a live process of its own is
// refused (Service "Service is already running"; the controller is not called), and so is a
// service whose marker cannot be read (the store's error: it may record a live process); otherwise the
// controller starts the manifest's definition (Reconciler::start_instance, which remembers a failed
// start for the queries). Success takes the name out of the set of services
// stopped on request and logs INFO "Service '{}' started" (target "corvane::reconciler::reconciler").
// A start that only set a download going (its error marked CorvaneError::Wait::UnderWay:
// "Download started in background", "Download in progress") also takes the name out, so the loop starts the service
// once the download is done; it still fails. Every error is returned as Service(name, "Failed to start: {error text}").
//
// stop_service(name): puts the name into the set first, whatever follows; then, under the
// service's lock, forgets the service's failed start, looks the service up as get_service does (ServiceNotFound) and
// stops it with the shorter of its shutdown timeout and forced_shutdown_timeout (30 s when that does not parse).
// Success logs INFO "Service '{}' stopped". Errors: Service(name, "Failed to stop: {error text}").
//
// restart_service(name): stop_service's work, then on success a 100 ms pause and start_service's
// work, all under one hold of the service's lock, so no other start or stop comes between (a
// concurrent start waits and then finds the service running). When either
// fails, the name is taken out of the set again (the service is meant to run: the loop starts it
// when it can) and that error is returned.
//
// Each start and stop runs to its end in a task of its own: a caller that stops waiting (a time
// limit of the control API) never cuts it half way. Once the reconciler's directory claim is lost
// (another orchestrator may have the data directory) both refuse with its failure, unchanged.
#pragma once

#include "orchestrator/orchestrator.h"
