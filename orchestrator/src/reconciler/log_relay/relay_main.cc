// corvane-log-relay: copies a service's standard output and standard error into its rotated log
// files, so that the service keeps logging when the orchestrator exits.
//
//   corvane-log-relay [--size-limit BYTES] [--keep COUNT] STDOUT_LOG STDERR_LOG
//
// The standard output stream is read from descriptor 3, the standard error stream from descriptor
// 4. Reading never stops before the end of a stream: when a log write fails, one line
// "Failed to write to stdout log: {error}" (or "... stderr log ...") goes to our standard error,
// the output is discarded, and writing is tried again with each later block; the line is printed
// again only after a write has succeeded in between. Exits 0 once both streams have ended, 2 on a
// bad command line, 1 when polling fails. SIGPIPE, SIGHUP and SIGINT are ignored. The relay works
// in "/" (relative log paths are taken from the directory it was started in), so that it holds
// no directory of its launcher.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "reconciler/log_relay/line_filter.h"
#include "reconciler/log_relay/rotating_writer.h"

namespace {

using corvane::log_relay::LineFilter;
using corvane::log_relay::RotatingWriter;

// One buffer for both streams, with the filter's headroom in front. Every page of it that a read
// has filled stays with the relay for its life, so it is a few pages only: a burst of output
// takes a few more reads instead.
constexpr std::size_t kBlockSize = 16 * 1024;
char block[LineFilter::kHeadroom + kBlockSize];

void print(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

class Stream {
 public:
  Stream(int fd, const char* word, const char* log, std::uint64_t size_limit, std::uint32_t keep)
      : fd_(fd), word_(word), writer_(log, size_limit, keep) {}

  int fd() const { return fd_; }
  bool open() const { return fd_ >= 0; }

  // Reads one block and writes it out; at the end of the stream closes it.
  void pump() {
    ssize_t n;
    do {
      n = ::read(fd_, block + LineFilter::kHeadroom, kBlockSize);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && errno == EAGAIN) return;
    if (n > 0) {
      write(filter_.filter(block, static_cast<std::size_t>(n)));
      return;
    }
    write(filter_.finish());  // end of stream, or a read error, which ends it too
    ::close(fd_);
    fd_ = -1;
  }

 private:
  void write(std::string_view bytes) {
    if (bytes.empty()) return;
    const int error = writer_.write(bytes.data(), bytes.size());
    if (error == 0) {
      if (writer_.has_file()) warned_ = false;
      return;
    }
    if (warned_) return;
    warned_ = true;
    char line[256];
    const int length = std::snprintf(line, sizeof line, "Failed to write to %s log: %s\n", word_, std::strerror(error));
    if (length > 0) print(std::string_view(line, std::min<std::size_t>(length, sizeof line - 1)));
  }

  int fd_;
  const char* const word_;
  RotatingWriter writer_;
  LineFilter filter_;
  bool warned_ = false;
};

[[noreturn]] void usage(const char* problem) {
  print("corvane-log-relay: ");
  print(problem);
  print(
      "\nusage: corvane-log-relay [--size-limit BYTES] [--keep COUNT] STDOUT_LOG STDERR_LOG\n"
      "(reads standard output on descriptor 3 and standard error on descriptor 4)\n");
  std::exit(2);
}

std::uint64_t parse_number(const char* text, std::uint64_t max, const char* problem) {
  if (text == nullptr || *text < '0' || *text > '9') usage(problem);
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || value > max) usage(problem);
  return value;
}

struct Options {
  std::uint64_t size_limit = 10'485'760;
  std::uint32_t keep = 5;
  const char* stdout_log = nullptr;
  const char* stderr_log = nullptr;
};

Options parse(int argc, char** argv) {
  Options options;
  int i = 1;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "--") {
      ++i;
      break;
    }
    if (flag == "--size-limit") {
      options.size_limit = parse_number(argv[++i], UINT64_MAX, "--size-limit needs a number");
      if (options.size_limit == 0) usage("--size-limit must be at least 1");
    } else if (flag == "--keep") {
      options.keep = static_cast<std::uint32_t>(parse_number(argv[++i], UINT32_MAX, "--keep needs a number"));
    } else {
      usage("unknown option");
    }
  }
  if (argc - i != 2) usage("two log paths are needed");
  options.stdout_log = argv[i];
  options.stderr_log = argv[i + 1];
  return options;
}

// `path` made absolute against the current directory; as given when that cannot be read.
std::string absolute(const char* path) {
  if (path[0] == '/') return path;
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return path;
  std::string out = cwd;
  if (out.back() != '/') out.push_back('/');
  return out + path;
}

void ignore(int signal_number) {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  ::sigaction(signal_number, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  for (int fd : {3, 4}) {
    if (::fcntl(fd, F_GETFD) < 0) usage("descriptors 3 and 4 must be open");
  }
  ignore(SIGPIPE);
  ignore(SIGHUP);
  ignore(SIGINT);
  const std::string stdout_log = absolute(options.stdout_log);
  const std::string stderr_log = absolute(options.stderr_log);
  if (::chdir("/") != 0) usage("cannot change to /");

  Stream streams[] = {{3, "stdout", stdout_log.c_str(), options.size_limit, options.keep},
                      {4, "stderr", stderr_log.c_str(), options.size_limit, options.keep}};
  for (;;) {
    pollfd fds[2];
    nfds_t count = 0;
    Stream* polled[2];
    for (Stream& stream : streams) {
      if (!stream.open()) continue;
      fds[count] = {stream.fd(), POLLIN, 0};
      polled[count++] = &stream;
    }
    if (count == 0) return 0;
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      print("corvane-log-relay: poll failed: ");
      print(std::strerror(errno));
      print("\n");
      return 1;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents != 0) polled[i]->pump();
    }
  }
}
