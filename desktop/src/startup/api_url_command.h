// The application command "get_api_base_url": the control API's base URL for the page, as a JSON
// string: "http://127.0.0.1:7340" in embedded mode, "http://127.0.0.1:7333" in external mode.
//
// It answers only with an address that the address slot holds (api_address.h): once the shell's
// own server listens, or once the daemon's listener is found to be our user's. A call before that
// is answered when it comes (from the publishing thread), and never when the start-up ends on a
// failure road, so the page never sends a request to a program that is not ours. Arguments are
// ignored. Thread-safe.
#pragma once

#include "shell/app_commands.h"
#include "startup/shell_slots.h"

namespace corvane::desktop {

class ApiUrlCommand : public AppCommandHandler {
 public:
  explicit ApiUrlCommand(ApiAddressSlot& address) : address_(address) {}  // `address` outlives the handler

  bool dispatch(std::string_view name, const nlohmann::json& args, Answer answer) override;

 private:
  ApiAddressSlot& address_;
};

}  // namespace corvane::desktop
