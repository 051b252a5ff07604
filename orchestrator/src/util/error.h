// CorvaneError: the one error type of the orchestrator, and Result<T>.
//
// Every fallible operation returns Result<T> (std::expected<T, CorvaneError>). The text form of an
// error (to_string / what) is the message that logs and the control API show; the control API
// chooses HTTP status codes by words of that text, so the wording here is part of the external
// behaviour. Code that acts on an error asks its kind() and wait(), never its words.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace corvane {

class CorvaneError {
 public:
  // Declared in this order; the order is part of the contract.
  enum class Kind {
    Io,
    Config,
    Manifest,
    Service,
    Process,
    HealthCheck,
    Binary,
    State,
    Platform,
    Network,
    FileSystem,
    Api,
    Serialization,
    ResourceLimit,
    ServiceNotFound,
    InvalidStateTransition,
    Timeout,
    PermissionDenied,
    Template,
    UnsupportedServiceType,
    ServiceControl,
  };

  static CorvaneError io(std::error_code error);
  static CorvaneError config(std::string message);
  static CorvaneError manifest(std::string message);
  static CorvaneError service(std::string service, std::string message);
  static CorvaneError process(std::string message);
  static CorvaneError health_check(std::string service, std::string message);
  static CorvaneError binary(std::string message);
  static CorvaneError state(std::string message);
  static CorvaneError platform(std::string message);
  static CorvaneError network(std::string message);
  static CorvaneError file_system(std::filesystem::path path, std::string message);
  static CorvaneError api(std::string message);
  static CorvaneError serialization(std::string message);
  static CorvaneError resource_limit(std::string message);
  static CorvaneError service_not_found(std::string service);
  static CorvaneError invalid_state_transition(std::string message);
  static CorvaneError timeout(std::string message);
  static CorvaneError permission_denied(std::string message);
  static CorvaneError template_error(std::string message);
  static CorvaneError unsupported_service_type(std::string type, std::vector<std::string> supported);
  static CorvaneError service_control(std::string message);

  // Whether the error is a failure (None) or only says that the operation cannot be done yet:
  // UnderWay, the work it waits for runs (a download set going or running: a later call can
  // succeed without anything failing); Backoff, the retry of an attempt that failed waits out its
  // delay (the attempt's own failure is recorded where it was made). The text form is the same
  // for all three.
  enum class Wait { None, UnderWay, Backoff };

  // This error, marked as one that waits as `wait` says.
  CorvaneError waiting(Wait wait) && {
    wait_ = wait;
    return std::move(*this);
  }

  Kind kind() const { return kind_; }
  Wait wait() const { return wait_; }
  // The carried message text (empty for Io, ServiceNotFound and UnsupportedServiceType).
  const std::string& message() const { return message_; }
  // The carried service name (Service, HealthCheck, ServiceNotFound), else empty.
  const std::string& service_name() const { return service_; }
  const std::filesystem::path& path() const { return path_; }
  const std::error_code& io_error() const { return io_error_; }
  const std::string& type_text() const { return service_; }
  const std::vector<std::string>& supported_types() const { return supported_; }

  // The full text form, e.g. "Service 'api' error: Download in progress".
  std::string to_string() const;

  friend bool operator==(const CorvaneError&, const CorvaneError&) = default;

 private:
  CorvaneError(Kind kind) : kind_(kind) {}
  Kind kind_;
  Wait wait_ = Wait::None;
  std::string message_;
  std::string service_;  // service name, or the type text of UnsupportedServiceType
  std::filesystem::path path_;
  std::error_code io_error_;
  std::vector<std::string> supported_;
};

template <class T>
using Result = std::expected<T, CorvaneError>;
using Status = Result<void>;

inline std::unexpected<CorvaneError> fail(CorvaneError e) { return std::unexpected(std::move(e)); }

}  // namespace corvane
