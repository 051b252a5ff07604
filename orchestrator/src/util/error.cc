/*
 * Builds errors through one factory per kind and renders them as text on demand. Each factory sets
 * the kind and fills just the fields that kind uses, leaving the others empty. to_string then
 * picks the fixed wording by kind and inserts those fields, so a factory and its case in the
 * switch must agree on which fields carry data. No text is stored in finished form.
 */
#include "util/error.h"

#include <utility>

#include "util/utf8.h"

namespace corvane {

// Defines the factory of a kind that carries a message alone. The method name and the enumerator
// are separate arguments because they differ in spelling, and template_error cannot be called
// `template`, a C++ keyword. A kind with further fields needs a factory written by hand, as below.
#define CORVANE_MESSAGE_KIND(fn, K)                    \
  CorvaneError CorvaneError::fn(std::string message) { \
    CorvaneError e(Kind::K);                           \
    e.message_ = std::move(message);                   \
    return e;                                          \
  }

CORVANE_MESSAGE_KIND(config, Config)
CORVANE_MESSAGE_KIND(manifest, Manifest)
CORVANE_MESSAGE_KIND(process, Process)
CORVANE_MESSAGE_KIND(binary, Binary)
CORVANE_MESSAGE_KIND(state, State)
CORVANE_MESSAGE_KIND(platform, Platform)
CORVANE_MESSAGE_KIND(network, Network)
CORVANE_MESSAGE_KIND(api, Api)
CORVANE_MESSAGE_KIND(serialization, Serialization)
CORVANE_MESSAGE_KIND(resource_limit, ResourceLimit)
CORVANE_MESSAGE_KIND(invalid_state_transition, InvalidStateTransition)
CORVANE_MESSAGE_KIND(timeout, Timeout)
CORVANE_MESSAGE_KIND(permission_denied, PermissionDenied)
CORVANE_MESSAGE_KIND(template_error, Template)
CORVANE_MESSAGE_KIND(service_control, ServiceControl)
#undef CORVANE_MESSAGE_KIND

CorvaneError CorvaneError::io(std::error_code error) {
  CorvaneError e(Kind::Io);
  // Keeps the code itself, so callers can still compare it through io_error(); its message is
  // looked up when to_string runs.
  e.io_error_ = error;
  return e;
}

CorvaneError CorvaneError::service(std::string service, std::string message) {
  CorvaneError e(Kind::Service);
  e.service_ = std::move(service);
  e.message_ = std::move(message);
  return e;
}

CorvaneError CorvaneError::health_check(std::string service, std::string message) {
  CorvaneError e(Kind::HealthCheck);
  e.service_ = std::move(service);
  e.message_ = std::move(message);
  return e;
}

CorvaneError CorvaneError::file_system(std::filesystem::path path, std::string message) {
  CorvaneError e(Kind::FileSystem);
  e.path_ = std::move(path);
  e.message_ = std::move(message);
  return e;
}

CorvaneError CorvaneError::service_not_found(std::string service) {
  CorvaneError e(Kind::ServiceNotFound);
  e.service_ = std::move(service);
  return e;
}

CorvaneError CorvaneError::unsupported_service_type(std::string type, std::vector<std::string> supported) {
  CorvaneError e(Kind::UnsupportedServiceType);
  // The rejected type text shares the service_ field, and type_text() reads it back from there.
  e.service_ = std::move(type);
  e.supported_ = std::move(supported);
  return e;
}

std::string CorvaneError::to_string() const {
  // There is no default case, so a compiler with switch warnings on can report an enumerator that
  // was added without a text.
  switch (kind_) {
    case Kind::Io: return "I/O error: " + io_error_.message();
    case Kind::Config: return "Configuration error: " + message_;
    case Kind::Manifest: return "Manifest error: " + message_;
    case Kind::Service: return "Service '" + service_ + "' error: " + message_;
    case Kind::Process: return "Process error: " + message_;
    case Kind::HealthCheck: return "Health check failed for '" + service_ + "': " + message_;
    case Kind::Binary: return "Binary management error: " + message_;
    case Kind::State: return "State error: " + message_;
    case Kind::Platform: return "Platform error: " + message_;
    case Kind::Network: return "Network error: " + message_;
    // A Linux path is plain bytes and need not be UTF-8, so it is converted before it joins the
    // message; bytes that are not UTF-8 become U+FFFD.
    case Kind::FileSystem: return "File system error at '" + utf8_lossy(path_.native()) + "': " + message_;
    case Kind::Api: return "API error: " + message_;
    case Kind::Serialization: return "Serialization error: " + message_;
    case Kind::ResourceLimit: return "Resource limit exceeded: " + message_;
    case Kind::ServiceNotFound: return "Service '" + service_ + "' not found";
    case Kind::InvalidStateTransition: return "Invalid state transition: " + message_;
    case Kind::Timeout: return "Operation timed out: " + message_;
    case Kind::PermissionDenied: return "Permission denied: " + message_;
    case Kind::Template: return "Template error: " + message_;
    case Kind::UnsupportedServiceType: {
      std::string joined;
      for (const auto& s : supported_) {
        // The separator goes in front of later entries: "binary" and "static" give "binary,
        // static". An empty list leaves the message ending in "Supported types: ".
        if (!joined.empty()) joined += ", ";
        joined += s;
      }
      return "Unsupported service type '" + service_ + "'. Supported types: " + joined;
    }
    case Kind::ServiceControl: return "Service control error: " + message_;
  }
  // Reached only if kind_ holds a value outside the enumerators; it gives every path a return
  // value.
  return message_;
}

}  // namespace corvane
