// The application's own commands: the bare names a page may call through the bridge
// (command_bridge.h), such as the daemon installer's or the start-up's.
#pragma once

#include <functional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "shell/command_bridge.h"

namespace corvane::desktop {

class AppCommandHandler {
 public:
  // Called exactly once with the call's answer, from any thread; the window layer brings it back
  // to the window's thread before it reaches the page.
  using Answer = std::function<void(BridgeReply)>;

  virtual ~AppCommandHandler() = default;
  // Takes the call when `name` is one of this handler's commands (compared exactly), and answers it
  // through `answer`, possibly later; returns false, without calling `answer`, for any other name.
  virtual bool dispatch(std::string_view name, const nlohmann::json& args, Answer answer) = 0;
};

}  // namespace corvane::desktop
