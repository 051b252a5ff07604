// Cost of one log-pattern health check over a 10 MiB stdout.log: the check runs every interval
// for every service that uses one. The window is the last 1000 lines, read from the end of the
// file, so the cost follows the size of those lines, not the size of the file.
#include <benchmark/benchmark.h>

#include <fcntl.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <string>

#include "util/unique_fd.h"
#include "reconciler/health/health_checker.h"
#include "reconciler/health/log_tail.h"
#include "util/async/async_test_util.h"
#include "util/async/runtime.h"
#include "util/log.h"

namespace {

constexpr std::size_t kLogBytes = 10 * 1024 * 1024;

// A 10 MiB log of lines of about `line_length` bytes; "READY" only in its first line.
std::filesystem::path make_log(std::size_t line_length) {
  auto path = std::filesystem::temp_directory_path() / ("corvane-health-bench-" + std::to_string(line_length) + ".log");
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "server READY\n";
  std::size_t written = 13, n = 0;
  while (written < kLogBytes) {
    std::string line = "2026-12-15T05:00:00Z INFO request " + std::to_string(n++) + " ";
    if (line.size() + 1 < line_length) line.append(line_length - 1 - line.size(), 'x');
    line += '\n';
    out << line;
    written += line.size();
  }
  return path;
}

void run_check(benchmark::State& state, std::size_t line_length, const char* pattern, bool tail_only) {
  const auto path = make_log(line_length);
  corvane::log::set_min_level(corvane::log::Level::Error);  // every check logs its verdict
  corvane::async::Runtime runtime(corvane::async::Runtime::Options{1, 1});
  corvane::health::HealthChecker checker(runtime.blocking());
  corvane::HealthCheckConfig config{corvane::HealthCheckMethod{corvane::HealthCheckMethod::LogPattern{pattern, true}}};
  corvane::health::HealthTarget target{"bench", std::nullopt, path, 0};
  for (auto _ : state) {
    if (tail_only) {
      corvane::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
      benchmark::DoNotOptimize(corvane::health::read_tail(fd.get(), 1000));
    } else {
      auto info = corvane::async::testing::block_on(runtime.executor(), checker.check(target, config));
      benchmark::DoNotOptimize(info);
    }
  }
  state.SetLabel(std::to_string(std::filesystem::file_size(path) >> 20) + " MiB log");
  std::filesystem::remove(path);
}

// Typical lines (~120 bytes): the window is ~120 KB of the 10 MiB file. The pattern is not in
// the window, so all 1000 lines are searched (the worst case for a search).
void BM_LogPatternCheck_120ByteLines(benchmark::State& state) { run_check(state, 120, "READY", false); }
// A pattern that needs the regex engine on every line, not just a literal scan.
void BM_LogPatternCheck_120ByteLines_Regex(benchmark::State& state) {
  run_check(state, 120, "(error|fatal|panic).*code=[0-9]+$", false);
}
// Long lines (~10 KB, such as JSON dumps): the window is the whole 10 MiB file.
void BM_LogPatternCheck_10KBLines(benchmark::State& state) { run_check(state, 10240, "READY", false); }
// For comparison: reading the whole file line by line and keeping the last 1000 lines, as a
// reader from the start of the file must.
void BM_WholeFileWindow_120ByteLines(benchmark::State& state) {
  const auto path = make_log(120);
  for (auto _ : state) {
    std::ifstream in(path, std::ios::binary);
    std::deque<std::string> window;
    for (std::string line; std::getline(in, line);) {
      window.push_back(std::move(line));
      if (window.size() > 1000) window.pop_front();
    }
    benchmark::DoNotOptimize(window);
  }
  std::filesystem::remove(path);
}
// The tail read alone.
void BM_ReadTail_120ByteLines(benchmark::State& state) { run_check(state, 120, "", true); }

// The checks run on the run time's threads: wall time, and the CPU time of all threads.
BENCHMARK(BM_LogPatternCheck_120ByteLines)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_LogPatternCheck_120ByteLines_Regex)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_LogPatternCheck_10KBLines)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_WholeFileWindow_120ByteLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadTail_120ByteLines)->Unit(benchmark::kMicrosecond);

}  // namespace
