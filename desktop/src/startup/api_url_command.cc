/*
 * Answers one command with the API's base URL, off the calling thread.
 */
#include "startup/api_url_command.h"

#include <nlohmann/json.hpp>

namespace corvane::desktop {

bool ApiUrlCommand::dispatch(std::string_view name, const nlohmann::json&, Answer answer) {
  if (name != "get_api_base_url") return false;
  workers_.run([this, answer = std::move(answer)]() mutable {
    // Result unused: a failed check withdraws the address, so the next call waits.
    address_.confirm();
    address_.when_published(
        [answer = std::move(answer)](const std::string& address) { answer(nlohmann::json(address).dump()); });
  });
  return true;
}

}  // namespace corvane::desktop
