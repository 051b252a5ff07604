// The application command "get_api_base_url": the control API's base URL for the page, as a JSON
// string: "http://127.0.0.1:7340" in embedded mode, "http://127.0.0.1:7333" in external mode.
//
// It answers only with an address that the address slot holds (api_address.h), and checks the
// holder of that address again first (ApiAddressSlot::confirm, on a worker thread of its own): an
// address whose holder is no longer trusted is withdrawn and the call waits. A call while no
// address is held is answered when the next one is published (from the publishing thread), and
// never when the start-up ends on a failure road, so the page never sends a request to a program
// that is not ours. Arguments are ignored. Thread-safe.
#pragma once

#include "service/worker_threads.h"
#include "shell/app_commands.h"
#include "startup/shell_slots.h"

namespace corvane::desktop {

class ApiUrlCommand : public AppCommandHandler {
 public:
  // `address` outlives the handler; the destructor waits for the checks still running.
  explicit ApiUrlCommand(ApiAddressSlot& address) : address_(address) {}

  bool dispatch(std::string_view name, const nlohmann::json& args, Answer answer) override;

 private:
  ApiAddressSlot& address_;
  WorkerThreads workers_;  // last: joined before the slot may go
};

}  // namespace corvane::desktop
