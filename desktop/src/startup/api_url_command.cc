#include "startup/api_url_command.h"

#include <nlohmann/json.hpp>

namespace corvane::desktop {

bool ApiUrlCommand::dispatch(std::string_view name, const nlohmann::json&, Answer answer) {
  if (name != "get_api_base_url") return false;
  mode_.when_decided([answer = std::move(answer)](ServiceMode mode) { answer(nlohmann::json(api_base_url(mode)).dump()); });
  return true;
}

}  // namespace corvane::desktop
