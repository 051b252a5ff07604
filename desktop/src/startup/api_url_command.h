// The application command "get_api_base_url": the control API's base URL for the page, as a JSON
// string: "http://127.0.0.1:7340" in embedded mode, "http://127.0.0.1:7333" in external mode.
//
// A call before the start-up has decided the mode is answered when it decides (from the start-up's
// thread), so the page never gets the address of a mode that is not the one in use. Arguments are
// ignored. Thread-safe.
#pragma once

#include "shell/app_commands.h"
#include "startup/shell_slots.h"

namespace corvane::desktop {

class ApiUrlCommand : public AppCommandHandler {
 public:
  explicit ApiUrlCommand(ServiceModeSlot& mode) : mode_(mode) {}  // `mode` outlives the handler

  bool dispatch(std::string_view name, const nlohmann::json& args, Answer answer) override;

 private:
  ServiceModeSlot& mode_;
};

}  // namespace corvane::desktop
