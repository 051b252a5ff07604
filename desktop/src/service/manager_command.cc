/*
 * Runs a service manager's client and turns what went wrong into one line of text. The plain run
 * converts only the spawn layer's error; the stricter one builds on it and also makes a failure of
 * a non-zero status, with the text composed in one shared place so that both kinds of caller word
 * it alike.
 */
#include "service/manager_command.h"

#include <fmt/format.h>

#include "util/text.h"

namespace corvane::desktop {

std::expected<platform::ProgramRun, std::string> run_manager_client(const std::string& program,
                                                                    const std::vector<std::string>& arguments,
                                                                    std::chrono::milliseconds limit) {
  auto run = platform::run_program(program, arguments, limit);
  if (!run) return std::unexpected(run.error().to_string());
  // The error type changes from the spawn layer's to text, so the run is moved into a new result.
  return std::move(*run);
}

std::expected<platform::ProgramRun, std::string> run_manager_command(const std::string& program,
                                                                     const std::vector<std::string>& arguments,
                                                                     std::chrono::milliseconds limit) {
  auto run = run_manager_client(program, arguments, limit);
  // A run that could not be made already carries its text and goes back unchanged, as a successful
  // one does.
  if (!run || run->status.success()) return run;
  return std::unexpected(run_manager_failure(*run));
}

std::string run_manager_failure(const platform::ProgramRun& run) {
  std::string_view output = trim(run.standard_error);
  if (output.empty()) output = trim(run.standard_output);
  if (output.empty()) output = "Failed to execute command with no output";
  return fmt::format("Command failed with exit code {}: {}", run.status.code, output);
}

std::expected<void, std::string> ran(const std::expected<platform::ProgramRun, std::string>& run) {
  if (!run) return std::unexpected(run.error());
  return {};
}

}  // namespace corvane::desktop
