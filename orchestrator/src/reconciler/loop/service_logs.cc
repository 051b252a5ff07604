// Reconciler::list_service_logs: the newest lines of a service's two output files.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "reconciler/health/log_tail.h"
#include "reconciler/loop/reconciler.h"
#include "util/async/runtime.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace corvane {
namespace {

// Appends the last `lines` lines of `path` to `out`; a missing file adds nothing.
Status append_tail(const std::filesystem::path& path, std::uint64_t lines, LogSource source, Timestamp now,
                   std::vector<LogEntry>& out) {
  // Returning before the open means that a count of zero succeeds even where the path could not be
  // read.
  if (lines == 0) return {};
  // O_NONBLOCK keeps the open from hanging if the path is a FIFO without a writer, O_NOCTTY keeps
  // a terminal from becoming the controlling one, and O_CLOEXEC keeps the descriptor out of
  // programs started meanwhile.
  const int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (raw < 0) {
    if (errno == ENOENT) return {};
    return fail(CorvaneError::io(std::error_code(errno, std::generic_category())));
  }
  UniqueFd fd(raw);
  Result<std::string> tail = health::read_tail(fd.get(), static_cast<std::size_t>(lines));
  if (!tail) return fail(std::move(tail.error()));
  const std::string_view level = source == LogSource::Stdout ? "info" : "error";
  for (std::string_view line : health::split_lines(*tail)) {
    // Every entry carries the time of the reading, not the time its line was written, and the
    // level follows from the stream alone.
    out.push_back(LogEntry{now, std::string(level), utf8_lossy(line), source});
  }
  return {};
}

}  // namespace

boost::asio::awaitable<Result<std::vector<LogEntry>>> Reconciler::list_service_logs(std::string name,
                                                                                    std::uint64_t lines) const {
  // Holding the pointer keeps this manifest alive even if another one is set meanwhile.
  const std::shared_ptr<const Manifest> manifest = this->manifest();
  if (!manifest) co_return fail(CorvaneError::manifest("No manifest loaded"));
  // The name becomes part of a path only after it is found as a manifest key.
  if (!manifest->services.contains(name)) co_return fail(CorvaneError::service(name, "Service not found in manifest"));
  const std::filesystem::path dir = config().data_dir / "services" / name;
  // The task owns its path and count, so it needs nothing from the Reconciler while it runs.
  auto read = [dir, lines]() -> Result<std::vector<LogEntry>> {
    std::vector<LogEntry> entries;
    const Timestamp now = now_utc();
    // The limit applies to each file, so 100 lines asked of files with 150 and 3 give 103 entries.
    // A failure in either file discards everything.
    if (Status r = append_tail(dir / "stdout.log", lines, LogSource::Stdout, now, entries); !r) return fail(r.error());
    if (Status r = append_tail(dir / "stderr.log", lines, LogSource::Stderr, now, entries); !r) return fail(r.error());
    return entries;
  };
  auto reading = async::run_blocking(blocking(), std::move(read));
  co_return co_await std::move(reading);
}

}  // namespace corvane
