// A small coverage-guided fuzzing driver for LLVMFuzzerTestOneInput targets, for toolchains without
// libFuzzer support (g++: build the target with -fsanitize-coverage=trace-pc, this file without).
//
//   driver [-max_total_time=S] [-max_len=N] [-seed=N] [-timeout=S] [-artifact_prefix=P] DIR...
//       fuzzes for S seconds (default 120), starting from the files in the directories; inputs that
//       reach new coverage are written to the first directory.
//   driver FILE...
//       runs each file once (replays a crash).
//
// Coverage: each basic block of the target reports its address; consecutive pairs are hashed
// into a map of edge counters (bucketed by hit count, as AFL does). A crash found by a sanitizer,
// an abort or a time-out writes the input to {artifact_prefix}crash-{hash} or timeout-{hash}.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// The sanitizers' run time defines it. Weak, so that the replay of the tests also links where no
// sanitizer is built in (a Release tree); there it is null and a crash writes no artifact.
extern "C" __attribute__((weak)) void __sanitizer_set_death_callback(void (*callback)());

namespace {

constexpr std::size_t kMapSize = 1 << 16;
std::uint8_t g_counters[kMapSize];
std::uintptr_t g_prev = 0;

}  // namespace

extern "C" void __sanitizer_cov_trace_pc() {
  auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  std::size_t edge = (pc ^ g_prev) & (kMapSize - 1);
  ++g_counters[edge];
  g_prev = pc >> 1;
}

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const Bytes* g_current = nullptr;
std::string g_artifact_prefix;

std::uint64_t fnv1a(const Bytes& b) {
  std::uint64_t h = 1469598103934665603ull;
  for (auto c : b) h = (h ^ c) * 1099511628211ull;
  return h;
}

// Async-signal-safe enough for a dying process: plain open/write.
void save_current(const char* kind) {
  if (g_current == nullptr) return;
  char name[4096];
  std::snprintf(name, sizeof name, "%s%s-%016llx", g_artifact_prefix.c_str(), kind,
                static_cast<unsigned long long>(fnv1a(*g_current)));
  if (FILE* f = std::fopen(name, "wb")) {
    std::fwrite(g_current->data(), 1, g_current->size(), f);
    std::fclose(f);
    std::fprintf(stderr, "\n==driver== input written to %s\n", name);
  }
}

void on_death() { save_current("crash"); }
void on_timeout(int) {
  save_current("timeout");
  std::fprintf(stderr, "==driver== time-out\n");
  _exit(70);
}

std::uint8_t bucket(std::uint8_t n) {
  if (n <= 3) return n;
  if (n <= 7) return 4;
  if (n <= 15) return 5;
  if (n <= 31) return 6;
  if (n <= 127) return 7;
  return 8;
}

class Fuzzer {
 public:
  Fuzzer(std::uint64_t seed, std::size_t max_len, unsigned timeout)
      : rng_(seed), max_len_(max_len), timeout_(timeout) {}

  // Runs one input; true when it reached coverage not seen before.
  bool run(const Bytes& input) {
    std::memset(g_counters, 0, sizeof g_counters);
    g_prev = 0;
    g_current = &input;
    alarm(timeout_);
    LLVMFuzzerTestOneInput(input.data(), input.size());
    alarm(0);
    g_current = nullptr;
    ++execs_;
    bool fresh = false;
    for (std::size_t i = 0; i < kMapSize; ++i) {
      if (g_counters[i] == 0) continue;
      std::uint16_t bit = std::uint16_t(1) << bucket(g_counters[i]);
      if ((seen_[i] & bit) == 0) {
        seen_[i] |= bit;
        ++features_;
        fresh = true;
      }
    }
    return fresh;
  }

  void add(Bytes input) { corpus_.push_back(std::move(input)); }
  std::size_t corpus_size() const { return corpus_.size(); }
  std::size_t features() const { return features_; }
  std::uint64_t execs() const { return execs_; }

  Bytes mutate() {
    Bytes b = corpus_.empty() ? Bytes{} : corpus_[pick(corpus_.size())];
    int rounds = 1 + static_cast<int>(pick(4));
    for (int r = 0; r < rounds; ++r) mutate_once(b);
    if (b.size() > max_len_) b.resize(max_len_);
    return b;
  }

 private:
  std::size_t pick(std::size_t n) { return n == 0 ? 0 : rng_() % n; }

  void insert(Bytes& b, std::string_view s) {
    std::size_t at = pick(b.size() + 1);
    b.insert(b.begin() + at, s.begin(), s.end());
  }

  void mutate_once(Bytes& b) {
    static const char* const kTokens[] = {
        "{",
        "}",
        "[",
        "]",
        "\"",
        "'",
        ":",
        ",",
        ": ",
        "- ",
        "\n",
        "\n  ",
        "\t",
        " ",
        "#",
        "&a ",
        "*a",
        "&b ",
        "*b",
        "!!str ",
        "!!int ",
        "!!map ",
        "!foo ",
        "! ",
        "---\n",
        "...\n",
        "? ",
        "~",
        "null",
        "true",
        "false",
        "yes",
        "0x1F",
        "0o7",
        "-0",
        "1e400",
        ".inf",
        ".nan",
        "18446744073709551616",
        "-9223372036854775809",
        "|\n",
        ">-\n",
        "<<: ",
        "%YAML 1.2\n",
        "\\u0000",
        "\\ud800",
        "\\\"",
        "\xff",
        "\xc3",
        "\xef\xbb\xbf",
        "\xe2\x80\xa8",
        "\0",
        "\"a\":",
        "{\"a\":",
        "[[[[[[[[",
        "]]]]]]]]",
        "type: binary\n",
        "\"type\":\"static\"",
    };
    switch (pick(9)) {
      case 0:  // flip a bit
        if (!b.empty()) b[pick(b.size())] ^= std::uint8_t(1) << pick(8);
        break;
      case 1:  // set a random byte
        if (!b.empty()) b[pick(b.size())] = static_cast<std::uint8_t>(rng_());
        break;
      case 2: {  // insert a random byte
        std::uint8_t c = static_cast<std::uint8_t>(rng_());
        b.insert(b.begin() + pick(b.size() + 1), c);
        break;
      }
      case 3: {  // erase a range
        if (b.empty()) break;
        std::size_t at = pick(b.size());
        std::size_t n = 1 + pick(std::min<std::size_t>(16, b.size() - at));
        b.erase(b.begin() + at, b.begin() + at + n);
        break;
      }
      case 4:
      case 5: {  // insert a token
        const char* t = kTokens[pick(std::size(kTokens))];
        insert(b, std::string_view(t, *t == '\0' ? 1 : std::strlen(t)));
        break;
      }
      case 6: {  // repeat a chunk many times (deep nesting, long runs)
        if (b.empty()) break;
        std::size_t at = pick(b.size());
        std::size_t n = 1 + pick(std::min<std::size_t>(8, b.size() - at));
        Bytes chunk(b.begin() + at, b.begin() + at + n);
        std::size_t times = 2 + pick(200);
        Bytes rep;
        for (std::size_t i = 0; i < times && rep.size() < max_len_; ++i)
          rep.insert(rep.end(), chunk.begin(), chunk.end());
        b.insert(b.begin() + at, rep.begin(), rep.end());
        break;
      }
      case 7: {  // splice in part of another input
        if (corpus_.empty()) break;
        const Bytes& other = corpus_[pick(corpus_.size())];
        if (other.empty()) break;
        std::size_t from = pick(other.size());
        std::size_t n = 1 + pick(other.size() - from);
        b.insert(b.begin() + pick(b.size() + 1), other.begin() + from, other.begin() + from + n);
        break;
      }
      default: {  // copy a range over another place
        if (b.size() < 2) break;
        std::size_t from = pick(b.size()), to = pick(b.size());
        std::size_t n = 1 + pick(std::min(b.size() - from, b.size() - to));
        std::memmove(b.data() + to, b.data() + from, n);
        break;
      }
    }
  }

  std::mt19937_64 rng_;
  std::size_t max_len_;
  unsigned timeout_;
  std::vector<Bytes> corpus_;
  std::uint16_t seen_[kMapSize] = {};
  std::size_t features_ = 0;
  std::uint64_t execs_ = 0;
};

Bytes read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

bool flag(const std::string& arg, const char* name, std::string& value) {
  std::string prefix = std::string("-") + name + "=";
  if (arg.rfind(prefix, 0) != 0) return false;
  value = arg.substr(prefix.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned seconds = 120, timeout = 10;
  std::size_t max_len = 8192;
  std::uint64_t seed = std::random_device{}();
  std::vector<fs::path> paths;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i], v;
    if (flag(arg, "max_total_time", v))
      seconds = std::stoul(v);
    else if (flag(arg, "max_len", v))
      max_len = std::stoul(v);
    else if (flag(arg, "seed", v))
      seed = std::stoull(v);
    else if (flag(arg, "timeout", v))
      timeout = std::stoul(v);
    else if (flag(arg, "artifact_prefix", v))
      g_artifact_prefix = v;
    else if (arg.rfind("-", 0) == 0) {
      std::fprintf(stderr, "unknown flag %s\n", arg.c_str());
      return 2;
    } else
      paths.emplace_back(arg);
  }
  if (__sanitizer_set_death_callback != nullptr) __sanitizer_set_death_callback(on_death);
  signal(SIGALRM, on_timeout);  // crashes reach on_death through the sanitizers (handle_abort=1)

  Fuzzer fuzzer(seed, max_len, timeout);
  bool replay = !paths.empty() &&
                std::all_of(paths.begin(), paths.end(), [](const fs::path& p) { return fs::is_regular_file(p); });
  if (replay) {
    for (const auto& p : paths) {
      fuzzer.run(read_file(p));
      std::printf("ran %s\n", p.c_str());
    }
    return 0;
  }
  if (paths.empty()) {
    std::fprintf(stderr, "usage: %s [-max_total_time=S] CORPUS_DIR... | FILE...\n", argv[0]);
    return 2;
  }
  for (const auto& dir : paths) {
    if (!fs::is_directory(dir)) continue;
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (!entry.is_regular_file()) continue;
      Bytes b = read_file(entry.path());
      fuzzer.run(b);
      fuzzer.add(std::move(b));
    }
  }
  fuzzer.add({});
  std::printf("seed %llu: %zu seed inputs, %zu features\n", static_cast<unsigned long long>(seed), fuzzer.corpus_size(),
              fuzzer.features());
  fs::create_directories(paths[0]);

  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  auto next_report = start + std::chrono::seconds(10);
  for (;;) {
    Bytes input = fuzzer.mutate();
    if (fuzzer.run(input)) {
      write_file(paths[0] / ("cov-" + std::to_string(fnv1a(input))), input);
      fuzzer.add(std::move(input));
    }
    if ((fuzzer.execs() & 63) != 0) continue;
    auto now = Clock::now();
    if (now >= next_report || now - start >= std::chrono::seconds(seconds)) {
      auto secs = std::chrono::duration_cast<std::chrono::seconds>(now - start).count();
      std::printf("#%llu %llds corpus: %zu features: %zu exec/s: %llu\n",
                  static_cast<unsigned long long>(fuzzer.execs()), static_cast<long long>(secs), fuzzer.corpus_size(),
                  fuzzer.features(), static_cast<unsigned long long>(fuzzer.execs() / std::max<long long>(1, secs)));
      std::fflush(stdout);
      next_report = now + std::chrono::seconds(10);
      if (now - start >= std::chrono::seconds(seconds)) break;
    }
  }
  std::printf("done: %llu runs in %us, no crash\n", static_cast<unsigned long long>(fuzzer.execs()), seconds);
  return 0;
}
