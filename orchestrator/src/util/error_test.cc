/*
 * Pins the text form of every error kind and the separate wait mark. The table builds one error
 * per row through its factory and compares the whole of to_string, so a changed word or blank
 * fails. The second test shows that the wait mark travels with the error and counts in comparison,
 * but leaves kind and text alone.
 */
#include "util/error.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(CorvaneErrorTest, TextForms) {
  struct Case {
    CorvaneError error;
    std::string text;
  };
  // The control API picks HTTP status codes by words of these texts, so editing an expected text
  // here means a change of external behaviour. A new kind needs its own row, since nothing checks
  // that the table covers the enum. Kinds with extra fields use distinct values for them, such as
  // 'api' and "x", so that swapped fields would show.
  const Case cases[] = {
      {CorvaneError::io(std::make_error_code(std::errc::no_such_file_or_directory)),
       "I/O error: No such file or directory"},
      {CorvaneError::config("x"), "Configuration error: x"},
      {CorvaneError::manifest("x"), "Manifest error: x"},
      {CorvaneError::service("api", "Download in progress"), "Service 'api' error: Download in progress"},
      {CorvaneError::process("x"), "Process error: x"},
      {CorvaneError::health_check("api", "x"), "Health check failed for 'api': x"},
      {CorvaneError::binary("x"), "Binary management error: x"},
      {CorvaneError::state("x"), "State error: x"},
      {CorvaneError::platform("x"), "Platform error: x"},
      {CorvaneError::network("x"), "Network error: x"},
      {CorvaneError::file_system("/tmp/a b", "x"), "File system error at '/tmp/a b': x"},
      // Path bytes that are not UTF-8 show as U+FFFD.
      {CorvaneError::file_system("/tmp/\xff\xfe/caf\xc3\xa9", "x"),
       "File system error at '/tmp/\xEF\xBF\xBD\xEF\xBF\xBD/caf\xc3\xa9': x"},
      {CorvaneError::api("x"), "API error: x"},
      {CorvaneError::serialization("x"), "Serialization error: x"},
      {CorvaneError::resource_limit("x"), "Resource limit exceeded: x"},
      {CorvaneError::service_not_found("api"), "Service 'api' not found"},
      {CorvaneError::invalid_state_transition("x"), "Invalid state transition: x"},
      {CorvaneError::timeout("x"), "Operation timed out: x"},
      {CorvaneError::permission_denied("x"), "Permission denied: x"},
      {CorvaneError::template_error("x"), "Template error: x"},
      {CorvaneError::unsupported_service_type("docker", {"binary", "static"}),
       "Unsupported service type 'docker'. Supported types: binary, static"},
      {CorvaneError::unsupported_service_type("docker", {}), "Unsupported service type 'docker'. Supported types: "},
      {CorvaneError::service_control("x"), "Service control error: x"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.text);
}

// An error that only waits keeps its kind and its text; what it waits for is its own value, which
// no text of another error gives.
TEST(CorvaneErrorTest, AWaitIsAValueBesideTheText) {
  using Wait = CorvaneError::Wait;
  const CorvaneError failure = CorvaneError::service("api", "Download in progress");
  // waiting() can be called only on an rvalue, so it is chained to the factory's temporary; a
  // named error would need std::move.
  const CorvaneError under_way = CorvaneError::service("api", "Download in progress").waiting(Wait::UnderWay);
  const CorvaneError backoff = CorvaneError::network("x").waiting(Wait::Backoff);
  // None is the default, so an error counts as a failure unless it is marked otherwise.
  EXPECT_EQ(failure.wait(), Wait::None);
  EXPECT_EQ(under_way.wait(), Wait::UnderWay);
  EXPECT_EQ(backoff.wait(), Wait::Backoff);
  EXPECT_EQ(under_way.to_string(), failure.to_string());
  EXPECT_EQ(under_way.kind(), CorvaneError::Kind::Service);
  EXPECT_EQ(backoff.to_string(), "Network error: x");
  // The defaulted operator== compares the wait mark too, so two errors with equal kind and text
  // still differ.
  EXPECT_NE(under_way, failure);
  const CorvaneError copied = under_way;
  EXPECT_EQ(copied.wait(), Wait::UnderWay);
}

}  // namespace
}  // namespace corvane
