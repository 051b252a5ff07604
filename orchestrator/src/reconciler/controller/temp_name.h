// Names of the temporary files and directories that downloads and unpacking write before renaming
// them into place: prefix + 16 random lower-case hex digits + suffix.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

std::string temp_name(std::string_view prefix, std::string_view suffix);
bool is_temp_name(std::string_view name, std::string_view prefix, std::string_view suffix);

}  // namespace corvane
