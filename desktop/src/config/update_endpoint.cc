/*
 * Fills in the target first, so an "{{arch}}" inside the target would be replaced as well.
 */
#include "config/update_endpoint.h"

#include "util/text.h"

namespace corvane::desktop {

std::string expand_update_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch) {
  return replace_all(replace_all(endpoint, "{{target}}", target), "{{arch}}", arch);
}

}  // namespace corvane::desktop
