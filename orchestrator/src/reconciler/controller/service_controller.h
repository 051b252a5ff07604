// ServiceController: acts on one service at a time. It downloads and unpacks a service's archive in
// a detached task (download_and_extract), starts a binary service as the leader of its own process
// group with its output relayed into rotated log files, or a static service behind a file server
// inside this process, records each started instance in its marker, and stops a service within its
// grace period, deleting the marker once the port is free.
//
// The controller keeps no table of processes: it reads the process and socket tables when it needs
// them. Its two maps (downloads, static servers) and the exit statuses of the programs it started
// (child_exits.h) live in memory only and start empty.
//
// Coroutine calls take the Service by reference: co_await them directly, so that the service
// outlives the call. Every call may run on any thread of the run time, several at once, also for
// one service; the maps lock themselves, and no lock is held across a wait.
//
// Log events carry the target "corvane::reconciler::controller".
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "manifest/service.h"
#include "platform/process_env.h"
#include "platform/process_identity.h"
#include "platform/spawn.h"
#include "reconciler/controller/child_exits.h"
#include "reconciler/controller/download_result.h"
#include "reconciler/controller/shared_own_scan.h"
#include "reconciler/controller/static_service.h"
#include "reconciler/controller/unpack_budget.h"
#include "reconciler/records/instance_marker.h"
#include "reconciler/records/service_status.h"
#include "reconciler/store/instance_store.h"
#include "util/async/runtime.h"
#include "util/duration.h"
#include "util/error.h"
#include "util/time.h"

namespace corvane {

inline constexpr std::string_view kControllerTarget = "corvane::reconciler::controller";

// What the controller needs of its surroundings besides the store and its two directories.
struct ControllerContext {
  boost::asio::any_io_executor io;   // detached tasks, static servers, child waits
  async::BlockingExecutor blocking;  // store operations, archive writes, static file reads
  // Signals, process and socket tables; LinuxProcessEnv when empty. Tests substitute their own.
  std::shared_ptr<platform::ProcessEnv> process_env;
  // The log-relay program; default_log_relay_program() when empty.
  std::filesystem::path log_relay_program;
  // How long a stopped static server lets open connections finish before closing them; below the
  // 5 s that stop waits for the server.
  std::chrono::milliseconds static_shutdown_grace{std::chrono::seconds(3)};
  // The whole-request limit of an archive download (tests shorten it).
  Duration download_timeout = std::chrono::seconds(300);
  // The largest archive a download may bring: the most an archive may unpack to (tests lower it).
  std::uint64_t download_size_limit = UnpackLimits{}.max_bytes;
};

// A binary service's process as start_binary leaves it: in its group, in its directory, its
// output going to the relay, and holding before its program runs (platform::release), so that no
// process of the service runs before its marker is saved.
struct StartedBinary {
  ProcessInfo info;
  platform::SpawnedChild child;  // the hold and the program's name; the controller reaps it
};

// The tree a start runs from and, for a binary service, its program in it (ready_to_start).
struct StartSource {
  std::filesystem::path tree;
  std::optional<std::filesystem::path> program;
};

class ServiceController {
 public:
  static constexpr std::uint64_t kLogSizeLimit = 10'485'760;  // 10 MiB
  static constexpr std::uint32_t kRotatedLogCount = 5;
  static constexpr Duration kStaticShutdownWait = std::chrono::seconds(5);
  static constexpr Duration kPortReleaseWait = std::chrono::seconds(5);

  // Cannot fail. The caller has created the data, cache and services directories.
  ServiceController(std::shared_ptr<InstanceStore> store, std::filesystem::path data_dir,
                    std::filesystem::path cache_dir, ControllerContext context);
  ServiceController(const ServiceController&) = delete;
  ServiceController& operator=(const ServiceController&) = delete;

  const std::filesystem::path& data_dir() const { return data_dir_; }
  const std::filesystem::path& cache_dir() const { return cache_dir_; }
  const std::shared_ptr<InstanceStore>& store() const { return store_; }
  std::uint64_t log_size_limit() const { return log_size_limit_; }
  std::uint32_t rotated_log_count() const { return rotated_log_count_; }
  const ControllerContext& context() const { return context_; }
  platform::ProcessEnv& process_env() const { return *context_.process_env; }

  // --- Download map (download_result.h) --------------------------------------------------------
  // True exactly when the map holds InProgress under `name`.
  bool is_downloading(std::string_view name) const { return downloads_->is_downloading(name); }
  void set_download_result(std::string_view name, DownloadResult result) { downloads_->set(name, std::move(result)); }
  void clear_download_result(std::string_view name) { downloads_->clear(name); }
  const std::shared_ptr<DownloadMap>& downloads() const { return downloads_; }

  // How the programs this controller started ended (child_exits.h): start_binary has each reaped here.
  ChildExits& child_exits() const { return *child_exits_; }

  // --- Static-server map (static_service.h) ----------------------------------------------------
  StaticServerMap& static_servers() const { return *static_servers_; }
  const std::shared_ptr<StaticServerMap>& static_server_map() const { return static_servers_; }

  // The PID of a process holding `port` (a listening TCP socket or a bound UDP socket, IPv4 or
  // IPv6), none when nobody does. Reads the socket table inline. Errors: CorvaneError::Process "Failed to get sockets:
  // {e}".
  Result<std::optional<std::uint32_t>> check_port_ownership(std::uint16_t port) const;

  // --- Download and unpacking (download_and_extract.cc) -----------------------------------------
  // The unpacked directory of the service's current source, or: Service "Download started in
  // background" (a task was started) and "Download in progress" (one runs for this source), both
  // marked Wait::UnderWay, "Download failed, waiting to retry: {error}" (the last download of this
  // source failed for the disk's space or the archive's size, and its retry waits; marked
  // Wait::Backoff: the download's own error is the map's Failed entry), "Service name is not a plain
  // directory name", "Unsupported archive format: {file name}" (the archive's name has no ending
  // that can be unpacked: nothing is fetched), "Failed to start download: {e}" (no thread could be
  // started), FileSystem "Failed to create cache directory: {e}". The task writes its outcome into
  // the map; an archive found damaged when unpacked is removed, so that the retry fetches it anew;
  // one refused for its content is kept and unpacked again by the retry.
  //
  // A download of another source of the service (an earlier definition) is stopped, and this
  // one starts at once. An archive larger than context().download_size_limit fails, and so does
  // one that the disk has no room for, or that unpacks past the unpack limits or onto a full disk;
  // such a failure is retried only after the restart backoff
  // of the service's policy (delay x 2^n, capped at max_delay, n such failures in a row before),
  // every other failure on the next call.
  boost::asio::awaitable<Result<std::filesystem::path>> download_and_extract(const Service& service);

  // --- Start (start.cc, start_binary.cc, start_static.cc, ready_to_start.cc) -------------------
  // What a start of `service` runs from, when it is on disk: the unpacked tree of its current
  // source (download_and_extract) and, for a binary service, its program inside that tree. Nothing
  // runs, stops or binds. Errors: those of download_and_extract ("Download started in background"
  // while the archive is fetched, its Wait kept, as start keeps it), Service "Binary service has no binary specified",
  // FileSystem "Binary '{program}' not found". A restart for a changed definition asks this before it stops the running
  // instance; start_binary asks it first.
  boost::asio::awaitable<Result<StartSource>> ready_to_start(const Service& service);
  // Stops the service's unrecorded processes, checks the port, runs the type's start (a binary
  // service's process records the kernel's start beside its PID and is reaped into child_exits), saves a
  // fresh marker carrying `restart` (the record of a restart by policy; empty for any other start)
  // and returns the running instance. The record is in the marker before the program runs, so
  // whoever finds the instance ended reads the record of this very start. Its times count from the
  // save that releases the program, the record's backoff kept: the start's own work (the strays,
  // the port, the spawn, a wait for the blocking pool) never shortens the wait before the next one.
  // A binary service's program runs only once its marker is saved: a failed save ends the held
  // process before the program runs (a static server is stopped) and returns the save's error; a
  // program that then fails to run has its marker deleted again, and the start fails with
  // Service "Failed to spawn process: {e}". The marker's syncs follow the program's release
  // (InstanceStore::Change::SyncLater); one that fails leaves the start a success, with WARN "The
  // marker of service '{}' is in place but not synced: {}".
  // With `shared`, the look for unrecorded processes takes that reading's word when it vouches
  // for the service (shared_own_scan.h), and reads the table itself otherwise.
  boost::asio::awaitable<Result<ServiceInstance>> start(const Service& service, RestartInfo restart = {},
                                                        SharedOwnScan* shared = nullptr);
  // Stops every process of the service that its marker does not record (platform::
  // find_own_processes): one whose marker was lost or damaged, or that an orchestrator started and
  // died before it saved the marker. Such a process is stopped rather than adopted: what it runs
  // (and so the runtime hash of its marker) cannot be known. Fails with the error of a stop
  // that fails; finds nothing when the marker cannot be loaded. Nothing is read when `shared`
  // vouches that the service has no process. Each gets `grace` (the service's shutdown timeout
  // when none) before SIGKILL.
  boost::asio::awaitable<Status> stop_unrecorded(const Service& service, SharedOwnScan* shared = nullptr,
                                                 std::optional<Duration> grace = std::nullopt);
  // A reading of the process table for the starts of one pass to share (shared_own_scan.h); the
  // table is read when a start first asks. Every start of this controller is noted in every such
  // scan that is still held, before the start spawns anything.
  std::shared_ptr<SharedOwnScan> share_own_scan(SharedOwnScan::Clock::duration life = SharedOwnScan::kReadingLife);
  // Succeeds when 0.0.0.0:{port} can be bound or no socket holds the port (only a listening TCP
  // socket or a bound UDP socket does, platform/socket_table.h); else Service "Port {port} is
  // already in use by service '{owner}'" or "... by an unknown process".
  boost::asio::awaitable<Status> check_port(const Service& service, std::uint16_t port);
  boost::asio::awaitable<Result<StartedBinary>> start_binary(const Service& service);
  boost::asio::awaitable<Result<StaticInfo>> start_static(const Service& service);

  // --- Stop (stop.cc) ----------------------------------------------------------------------------
  // Ends what the service's marker records (its process group, or its file server, whatever the
  // definition's type now says) within min(shutdown_timeout, forced_timeout), waits up to 5 s for
  // the port the marker records, then deletes the marker. Without a marker, stops the holder of
  // the definition's port when that holder is this service's own process. Then stops what no
  // marker records (stop_unrecorded: a child that left the group for one or a session of its
  // own), unless `unrecorded` is Later: a caller that stops many services at once looks for those
  // of all of them afterwards, through one shared reading of the table (stop_unrecorded with a
  // SharedOwnScan, grace min(shutdown_timeout, forced_timeout)). A process that is no longer the
  // service's own (process_identity.h) is not signalled.
  enum class Unrecorded { Now, Later };
  boost::asio::awaitable<Status> stop(const Service& service, Duration forced_timeout,
                                      Unrecorded unrecorded = Unrecorded::Now);
  // platform::stop_process / wait_for_port_release on this controller's ProcessEnv, with the
  // service's own_identity.
  boost::asio::awaitable<Status> stop_process(std::string service, std::uint32_t pid, Duration grace,
                                              const ProcessInfo* recorded);
  // What a process of service `name` looks like: its directory, its cache, and the start that
  // `recorded` (the marker's process, when there is one) holds.
  platform::OwnIdentity own_identity(std::string_view name, const ProcessInfo* recorded) const;
  // Sends the service's file server (when the map holds one) its shutdown signal and waits up to
  // kStaticShutdownWait for it. Every outcome is logged only; cannot fail or throw.
  boost::asio::awaitable<void> shut_down_static_server(std::string name);
  boost::asio::awaitable<Status> wait_for_port_release(std::uint16_t port, Duration limit);

 private:
  const std::filesystem::path data_dir_;
  const std::filesystem::path cache_dir_;
  const std::shared_ptr<InstanceStore> store_;
  const std::shared_ptr<StaticServerMap> static_servers_;
  const std::shared_ptr<DownloadMap> downloads_;
  const std::shared_ptr<ChildExits> child_exits_ = std::make_shared<ChildExits>();
  const std::uint64_t log_size_limit_ = kLogSizeLimit;
  const std::uint32_t rotated_log_count_ = kRotatedLogCount;
  const ControllerContext context_;
  std::mutex shared_scans_mu_;                              // guards shared_scans_ and starts_under_way_
  std::vector<std::weak_ptr<SharedOwnScan>> shared_scans_;  // those handed out, until they expire
  std::multiset<std::string, std::less<>> starts_under_way_;

  // A start of a service from before it spawns anything to its end: noted in every shared scan
  // held when it begins and in every one handed out before it ends, so that no reading vouches for
  // a service whose start may make its processes after that reading.
  class StartUnderWay {
   public:
    StartUnderWay(ServiceController& controller, std::string name);
    ~StartUnderWay();
    StartUnderWay(const StartUnderWay&) = delete;
    StartUnderWay& operator=(const StartUnderWay&) = delete;

   private:
    ServiceController& controller_;
    const std::string name_;
  };
};

// The kernel's start that a marker's process records; none in a marker written before it was.
std::optional<platform::KernelStart> recorded_kernel_start(const ProcessInfo& process);

// The log-relay program installed beside the running executable ("corvane-log-relay" in the
// directory of /proc/self/exe); the one of the build tree when none is installed there.
std::filesystem::path default_log_relay_program();

}  // namespace corvane
