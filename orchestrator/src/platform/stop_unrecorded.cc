/*
 * Awaits each stop before starting the next, so the grace periods of several stubborn processes
 * add up instead of overlapping.
 */
#include "platform/stop_unrecorded.h"

#include "platform/stop.h"
#include "util/log.h"

namespace corvane::platform {

boost::asio::awaitable<Status> stop_unrecorded_processes(ProcessEnv& env, std::string service,
                                                         std::vector<std::uint32_t> pids, Duration grace,
                                                         OwnIdentity own) {
  for (std::uint32_t pid : pids) {
    log::warn(kControllerLogTarget, "Process {} of service '{}' is not recorded in its marker; stopping it", pid,
              service);
    StopRequest request;
    request.service = service;
    request.pid = pid;
    request.grace = grace;
    request.own = own;
    Status stopped = co_await stop_process(env, std::move(request));
    // PIDs after a failed one are left unsignalled; an empty list skips the loop and succeeds.
    if (!stopped) co_return stopped;
  }
  co_return Status{};
}

}  // namespace corvane::platform
