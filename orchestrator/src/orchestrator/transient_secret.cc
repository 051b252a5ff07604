/*
 * Draws the secret with libuuid and ties its masking in the log to the object's lifetime.
 */
#include "orchestrator/transient_secret.h"

#include <uuid/uuid.h>

#include "util/log.h"

namespace corvane {

std::string generate_transient_secret() {
  uuid_t id;
  uuid_generate_random(id);
  // Room for 36 characters and the NUL.
  char text[37] = {};
  uuid_unparse_lower(id, text);
  return std::string(text);
}

TransientSecret::TransientSecret() : value_(generate_transient_secret()) { log::add_secret(value_); }

TransientSecret::~TransientSecret() { log::remove_secret(value_); }

}  // namespace corvane
