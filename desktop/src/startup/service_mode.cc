/*
 * Turns a service mode into its word and its loopback base URL, with the port taken from api_port.
 */
#include "startup/service_mode.h"

namespace corvane::desktop {

std::string_view service_mode_text(ServiceMode mode) { return mode == ServiceMode::External ? "external" : "embedded"; }

std::string api_base_url(ServiceMode mode) { return "http://127.0.0.1:" + std::to_string(api_port(mode)); }

}  // namespace corvane::desktop
