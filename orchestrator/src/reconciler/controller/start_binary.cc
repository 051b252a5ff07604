// start_binary: runs a binary service's program as the leader of its own process group, its output
// going through the log relay into the service's log files.
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "platform/spawn.h"
#include "reconciler/controller/log_relay_launcher.h"
#include "reconciler/controller/service_controller.h"
#include "util/async/spawn_detached.h"
#include "util/log.h"

extern char** environ;

namespace corvane {
namespace {

namespace fs = std::filesystem;

// True when `program`, all links resolved, lies inside `tree`.
bool lies_inside(const fs::path& tree, const fs::path& program) {
  std::error_code ec;
  const fs::path root = fs::canonical(tree, ec);
  if (ec) return false;
  const fs::path target = fs::canonical(program, ec);
  if (ec) return false;
  auto [root_end, target_at] = std::mismatch(root.begin(), root.end(), target.begin(), target.end());
  return root_end == root.end() && target_at != target.end();
}

// The program's mode with the execute bits added. Only a program of the unpacked tree is changed:
// one named outside it (an absolute path, a path through "..") keeps its mode. A program that has
// them already is not touched, so that a tree on a read-only cache still starts.
Status make_executable(const fs::path& tree, const fs::path& program, fs::perms mode) {
  constexpr fs::perms kExecute = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  if ((mode & kExecute) == kExecute || !lies_inside(tree, program)) return {};
  std::error_code ec;
  fs::permissions(program, mode | kExecute, fs::perm_options::replace, ec);
  if (ec) return fail(CorvaneError::file_system(program, "Failed to set execute permission: " + ec.message()));
  return {};
}

// The orchestrator's environment with `overrides` set on top.
std::vector<std::string> service_environment(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> out;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    std::string_view name = text.substr(0, text.find('='));
    if (!overrides.contains(std::string(name))) out.emplace_back(text);
  }
  for (const auto& [name, value] : overrides) out.push_back(name + "=" + value);
  return out;
}

// The service data directory D/services/N, 0700 when it is made here.
Status create_service_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir.parent_path(), ec);
  if (!ec && ::mkdir(dir.c_str(), 0700) != 0) {
    const int error = errno;
    if (error != EEXIST || !fs::is_directory(dir, ec)) {
      ec = std::error_code(error == EEXIST ? ENOTDIR : error, std::generic_category());
    }
  }
  if (ec) return fail(CorvaneError::file_system(dir, "Failed to create service data directory: " + ec.message()));
  return {};
}

std::string shell_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// The command as the log shows it: working directory, program and arguments; no environment.
std::string command_text(const fs::path& dir, const fs::path& program, const std::vector<std::string>& args) {
  std::string text = "cd ";
  text += shell_quoted(dir.native());
  text += " && ";
  text += shell_quoted(program.native());
  for (const std::string& arg : args) {
    text += ' ';
    text += shell_quoted(arg);
  }
  return text;
}

// Reaps the service's log relay. The relay ends by itself only once the service and all its
// descendants have closed their output; one that is killed or fails leaves the service's output
// unlogged, and the service's next write ends it with SIGPIPE.
boost::asio::awaitable<void> watch_relay(std::string name, pid_t pid, UniqueFd pidfd) {
  auto status = co_await platform::wait_for_exit(pid, pidfd.get());
  if (!status || status->success()) co_return;
  const std::string how = status->signal != 0 ? fmt::format("killed by signal {}", status->signal)
                                              : fmt::format("exit code {}", status->code);
  log::warn(kControllerTarget,
            "Log relay of service '{}' (PID {}) ended early ({}); the service's output is no "
            "longer logged",
            name, pid, how);
}

}  // namespace

boost::asio::awaitable<Result<StartedBinary>> ServiceController::start_binary(const Service& service) {
  const std::string& name = service.name;
  const ServiceConfig::Binary* config = service.config.binary();
  if (!config || !config->binary) {
    co_return fail(CorvaneError::service(name, "Binary service has no binary specified"));
  }
  auto source = co_await ready_to_start(service);
  if (!source) co_return fail(source.error());
  const fs::path program = *source->program;

  std::error_code ec;
  const fs::file_status status = fs::status(program, ec);
  if (ec) co_return fail(CorvaneError::file_system(program, "Failed to get binary metadata: " + ec.message()));
  if (Status executable = make_executable(source->tree, program, status.permissions()); !executable) {
    co_return fail(executable.error());
  }

  const fs::path dir = data_dir_ / "services" / name;
  if (Status made = create_service_dir(dir); !made) co_return fail(made.error());
  const fs::path stdout_log = dir / "stdout.log";
  const fs::path stderr_log = dir / "stderr.log";
  auto relay = launch_log_relay(LogRelayRequest{context_.log_relay_program, stdout_log, stderr_log, log_size_limit_,
                                                rotated_log_count_, dir / kRelayWarningsName});
  if (!relay) co_return fail(relay.error());
  // The relay ends once every write end of its pipes is closed; whatever happens below, it is reaped.
  const pid_t relay_pid = relay->pid;
  async::spawn_detached(context_.io, watch_relay(name, relay_pid, std::move(relay->pidfd)), kControllerTarget,
                        fmt::format("Watching the log relay of service '{}' (PID {})", name, relay_pid));

  platform::SpawnRequest request;
  request.program = program;
  request.arguments = config->args;
  request.environment = service_environment(config->env);
  request.working_directory = dir;
  request.new_process_group = true;
  request.standard_output = platform::OutputTarget::to_fd(relay->stdout_writer.get());
  request.standard_error = platform::OutputTarget::to_fd(relay->stderr_writer.get());
  request.held = true;
  log::debug(kControllerTarget, "Spawning process: {}", command_text(dir, program, config->args));
  auto child = platform::spawn(request);
  relay->stdout_writer.reset();
  relay->stderr_writer.reset();
  if (!child) co_return fail(CorvaneError::service(name, "Failed to spawn process: " + child.error().message()));
  if (child->pid <= 0) co_return fail(CorvaneError::service(name, "Failed to get PID"));

  const auto pid = static_cast<std::uint32_t>(child->pid);
  log::info(kControllerTarget, "Started binary service '{}' with PID {}", name, pid);
  // The child holds before its program and cannot have been reaped: the table shows this very
  // process, whose kernel start the exec keeps.
  const std::optional<platform::KernelStart> kernel_start =
      platform::kernel_start_of(process_env().process_table(), child->pid);
  if (kernel_start) {
    child_exits().reap(context_.io, child->pid, kernel_start->ticks, std::move(child->pidfd));
  } else {
    platform::reap_detached(context_.io, child->pid, std::move(child->pidfd));
  }

  ProcessInfo info;
  info.pid = pid;
  info.port = config->port;
  info.binary_path = program;
  info.env = {config->env.begin(), config->env.end()};
  info.args = config->args;
  info.started_at = now_utc();
  if (kernel_start) {
    info.start_ticks = kernel_start->ticks;
    if (!kernel_start->boot_id.empty()) info.boot_id = kernel_start->boot_id;
  }
  info.stdout_path = stdout_log;
  info.stderr_path = stderr_log;
  co_return StartedBinary{std::move(info), std::move(*child)};
}

}  // namespace corvane
