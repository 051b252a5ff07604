#include "platform/socket_table.h"

#include <algorithm>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <span>
#include <thread>

#include "platform/held_listeners.h"
#include "platform/test_support.h"
#include "testing/temp_dir.h"
#include "testing/time_wait.h"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kHeader =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n";

std::string net_line(int sl, const std::string& local, const std::string& state, int inode) {
  return "   " + std::to_string(sl) + ": " + local + " 0100007F:C350 " + state +
         " 00000000:00000000 00:00000000 00000000     0        0 " + std::to_string(inode) +
         " 1 0000000000000000 20 4 30 10 -1\n";
}

// A prepared procfs: tcp and udp tables (no IPv6 files) and two processes holding sockets.
class FakeProc : public ::testing::Test {
 protected:
  void SetUp() override {
    corvane::testing::write_file(dir_ / "net/tcp", std::string(kHeader) +
                                                       net_line(0, "0100007F:1F90", "01", 111) +  // 8080 established
                                                       net_line(1, "00000000:1F90", "0A", 222) +  // 8080 listening
                                                       net_line(2, "0100007F:1F90", "06", 0) +    // 8080 TIME_WAIT
                                                       net_line(3, "00000000:2382", "0A", 333) +  // 9090
                                                       net_line(4, "0100007F:1E61", "06", 0));    // 7777 TIME_WAIT only
    corvane::testing::write_file(dir_ / "net/udp", std::string(kHeader) + net_line(0, "00000000:14E9", "07", 444));
    link(10, 3, "socket:[222]");
    link(10, 4, "socket:[333]");
    link(10, 5, "socket:[444]");
    link(10, 6, "/dev/null");
    link(20, 3, "socket:[111]");
    link(20, 7, "socket:[444]");
    link(20, 8, "pipe:[111]");
    fs::create_directories(dir_ / "self");  // not a PID
  }
  void link(int pid, int fd, const std::string& target) {
    fs::path fd_dir = dir_.path() / std::to_string(pid) / "fd";
    fs::create_directories(fd_dir);
    fs::create_symlink(target, fd_dir / std::to_string(fd));
  }
  corvane::testing::TempDir dir_;
};

// A table that cannot ask for less than every socket of a port with every holder: it narrows that
// listing to each query itself, and has no reading of every listener.
class FullTable : public SocketTable {
 public:
  explicit FullTable(const fs::path& root = "/proc") : table_(root) {}
  std::expected<std::vector<SocketEntry>, std::string> sockets(const SocketQuery& query) const override {
    auto entries = table_.sockets({.port = query.port});
    if (!entries) return entries;
    if (query.tcp_listeners_only) {
      std::erase_if(*entries,
                    [](const SocketEntry& e) { return e.protocol != SocketProtocol::Tcp || e.state != 0x0A; });
    }
    if (query.holders_among) {
      for (SocketEntry& entry : *entries) {
        std::erase_if(entry.pids, [&](pid_t pid) {
          return std::ranges::find(*query.holders_among, pid) == query.holders_among->end();
        });
      }
    }
    return entries;
  }

 private:
  LinuxSocketTable table_;
};

// Only the listener holds its port: the connection on it and the socket in TIME_WAIT do not.
TEST_F(FakeProc, ListsTheSocketsHoldingThePortWithTheirHolders) {
  LinuxSocketTable table(dir_.path());
  auto entries = table.sockets({.port = 8080});
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].inode, 222u);
  EXPECT_EQ((*entries)[0].state, 0x0A);
  EXPECT_EQ((*entries)[0].pids, std::vector<pid_t>{10});
  EXPECT_TRUE(table.sockets({.port = 7777})->empty());

  auto udp = table.sockets({.port = 5353});
  ASSERT_TRUE(udp);
  ASSERT_EQ(udp->size(), 1u);
  EXPECT_EQ(udp->front().protocol, SocketProtocol::Udp);
  EXPECT_EQ(udp->front().pids.size(), 2u);
}

TEST_F(FakeProc, FirstSocketWithAHolderDecidesOwnership) {
  LinuxSocketTable table(dir_.path());
  struct Case {
    std::uint16_t port;
    std::optional<std::uint32_t> owner;
  } cases[] = {
      {8080, 10},            // the listener: a connection on the port holds nothing
      {9090, 10},            //
      {7777, std::nullopt},  // only a socket in TIME_WAIT
      {1234, std::nullopt},  // nothing on the port
  };
  for (const Case& c : cases) {
    auto owner = check_port_ownership(table, c.port);
    ASSERT_TRUE(owner) << owner.error().to_string();
    EXPECT_EQ(*owner, c.owner) << c.port;
  }
  auto udp = check_port_ownership(table, 5353);
  ASSERT_TRUE(udp && *udp);
  EXPECT_TRUE(**udp == 10 || **udp == 20);
}

// The first candidate, in the candidates' order, holding the port; nobody else counts. Asked of the
// procfs reader and of a table that narrows its full listing, each with and without the memory
// of the listeners' descriptors (asked twice, so that the second answer may come from it).
TEST_F(FakeProc, PortHeldByNamesTheFirstCandidateHoldingASocket) {
  const LinuxSocketTable linux_table(dir_.path());
  const FullTable full_table(dir_.path());
  struct Case {
    std::uint16_t port;
    std::vector<pid_t> candidates;
    std::optional<std::uint32_t> holder;
  } cases[] = {
      {8080, {10, 20}, 10},        //
      {8080, {20, 10}, 10},        // 20 holds only a connection on the port
      {8080, {30, 10}, 10},        // a candidate that is no process
      {5353, {20, 10}, 20},        // candidates' order, not the table's
      {9090, {20}, std::nullopt},  // held, but by no candidate
      {9090, {}, std::nullopt},    //
      {7777, {10}, std::nullopt},  // only a socket in TIME_WAIT
      {1234, {10, 20}, std::nullopt},
  };
  for (const SocketTable* table :
       {static_cast<const SocketTable*>(&linux_table), static_cast<const SocketTable*>(&full_table)}) {
    HeldListeners held(*table, dir_.path());
    for (int round = 0; round < 2; ++round) {
      for (const Case& c : cases) {
        const std::string shown = fmt::format("{} {}", c.port, fmt::join(c.candidates, ","));
        auto holder = port_held_by(*table, c.port, c.candidates);
        ASSERT_TRUE(holder) << holder.error().to_string();
        EXPECT_EQ(*holder, c.holder) << shown;
        auto remembered = port_held_by(held, c.port, c.candidates);
        ASSERT_TRUE(remembered) << remembered.error().to_string();
        EXPECT_EQ(*remembered, c.holder) << shown << " remembered";
      }
    }
  }
  auto unreadable = port_held_by(LinuxSocketTable("/nonexistent-proc"), 80, std::vector<pid_t>{1});
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().to_string(),
            "Process error: Failed to get sockets: Cannot read /nonexistent-proc/net/tcp: ENOENT: "
            "No such file or directory");
}

// Asked for listeners, every reader gives the TCP listeners alone, with the candidates among
// their holders: the net files, and the default over a full table.
TEST_F(FakeProc, ListenersAloneWhenAskedForThem) {
  const std::vector<pid_t> both{10, 20};
  const LinuxSocketTable linux_table(dir_.path());
  const FullTable full_table(dir_.path());
  for (const SocketTable* table :
       {static_cast<const SocketTable*>(&linux_table), static_cast<const SocketTable*>(&full_table)}) {
    auto listeners = table->sockets({.port = 8080, .tcp_listeners_only = true, .holders_among = both});
    ASSERT_TRUE(listeners) << listeners.error();
    ASSERT_EQ(listeners->size(), 1u);
    EXPECT_EQ(listeners->front().inode, 222u);
    EXPECT_EQ(listeners->front().pids, std::vector<pid_t>{10});
    EXPECT_TRUE(
        table->sockets({.port = 5353, .tcp_listeners_only = true, .holders_among = both})->empty());  // UDP only
    EXPECT_TRUE(
        table->sockets({.port = 7777, .tcp_listeners_only = true, .holders_among = both})->empty());  // TIME_WAIT only
  }
}

TEST(LinuxSocketTable, UnreadableTableIsAProcessError) {
  LinuxSocketTable table("/nonexistent-proc");
  auto owner = check_port_ownership(table, 80);
  ASSERT_FALSE(owner);
  EXPECT_EQ(owner.error().kind(), CorvaneError::Kind::Process);
  EXPECT_EQ(owner.error().to_string(),
            "Process error: Failed to get sockets: Cannot read /nonexistent-proc/net/tcp: ENOENT: "
            "No such file or directory");
}

using testing::BoundSocket;

TEST(LinuxSocketTable, FindsOwnUdpAndIpv6SocketsAndNothingOnAFreedPort) {
  LinuxSocketTable table;
  BoundSocket udp(AF_INET, SOCK_DGRAM);
  ASSERT_TRUE(udp.ok);
  EXPECT_EQ(check_port_ownership(table, udp.port).value(), static_cast<std::uint32_t>(::getpid()));

  BoundSocket tcp6(AF_INET6, SOCK_STREAM);
  if (tcp6.ok) {
    EXPECT_EQ(check_port_ownership(table, tcp6.port).value(), static_cast<std::uint32_t>(::getpid()));
  }

  std::uint16_t freed = udp.port;
  udp.fd.reset();
  EXPECT_EQ(check_port_ownership(table, freed).value(), std::nullopt);
}

TEST(LinuxSocketTable, FindsAListenerInAnotherProcessGroup) {
  auto listener = testing::spawn_python_listener();
  EXPECT_EQ(check_port_ownership(LinuxSocketTable(), listener.port).value(),
            static_cast<std::uint32_t>(listener.child.pid));
  testing::kill_and_reap(listener.child);
}

// A shell whose child listens, and a stranger listening: among the shell and its child the child
// holds the child's port; neither holds the stranger's, which the full search names.
TEST(LinuxSocketTable, PortHeldByFindsAChildListenerAndNotAStranger) {
  auto wrapper = testing::spawn_shell(
      "python3 -c 'import os, socket, time\n"
      "s = socket.socket()\n"
      "s.bind((\"127.0.0.1\", 0))\n"
      "s.listen()\n"
      "print(os.getpid(), s.getsockname()[1], flush=True)\n"
      "time.sleep(60)'; true");
  const std::string line = testing::read_line(wrapper);
  const size_t blank = line.find(' ');
  ASSERT_NE(blank, std::string::npos) << line;
  const pid_t child = std::stoi(line.substr(0, blank));
  const auto child_port = static_cast<std::uint16_t>(std::stoi(line.substr(blank + 1)));
  auto stranger = testing::spawn_python_listener();

  const LinuxSocketTable table;
  const std::vector<pid_t> family{wrapper.pid, child};
  EXPECT_EQ(port_held_by(table, child_port, family).value(), static_cast<std::uint32_t>(child));
  EXPECT_EQ(port_held_by(table, child_port, std::vector<pid_t>{wrapper.pid}).value(), std::nullopt);
  EXPECT_EQ(port_held_by(table, stranger.port, family).value(), std::nullopt);
  EXPECT_EQ(check_port_ownership(table, stranger.port).value(), static_cast<std::uint32_t>(stranger.child.pid));
  testing::kill_and_reap(stranger.child);
  testing::kill_and_reap(wrapper);
}

// What one case of the live table sets up: sockets of this process or a listener in a child,
// and the port to look at. `ok` is false when this machine cannot set it up (no IPv6 loopback).
struct Scene {
  Scene() = default;
  Scene(const Scene&) = delete;
  ~Scene() {
    if (child) testing::kill_and_reap(*child);
  }
  void keep(BoundSocket& socket) {
    ok = ok && socket.ok;
    fds.push_back(std::move(socket.fd));
  }
  std::vector<UniqueFd> fds;
  std::optional<SpawnedChild> child;
  std::uint16_t port = 0;
  bool ok = true;
};

// A connection to 127.0.0.1:port; the accepted side is kept in `scene`, the client returned.
UniqueFd connect_and_accept(Scene& scene, int listener, std::uint16_t port) {
  UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  scene.ok = scene.ok && client && ::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  UniqueFd accepted(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  scene.ok = scene.ok && accepted;
  scene.fds.push_back(std::move(accepted));
  return client;
}

std::uint16_t local_port(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// One port carrying a TCP listener with an accepted connection on 127.0.0.1 (which holds no
// port), a TCP listener on ::1, and UDP sockets on both addresses.
void every_kind_on_one_port(Scene& scene) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    BoundSocket tcp4(AF_INET, SOCK_STREAM);
    BoundSocket tcp6(AF_INET6, SOCK_STREAM, tcp4.port);
    BoundSocket udp4(AF_INET, SOCK_DGRAM, tcp4.port);
    BoundSocket udp6(AF_INET6, SOCK_DGRAM, tcp4.port);
    if (!tcp4.ok || !tcp6.ok || !udp4.ok || !udp6.ok) continue;  // the port is taken elsewhere
    UniqueFd client = connect_and_accept(scene, tcp4.fd.get(), tcp4.port);
    for (BoundSocket* socket : {&tcp4, &tcp6, &udp4, &udp6}) scene.keep(*socket);
    scene.fds.push_back(std::move(client));
    scene.port = tcp4.port;
    return;
  }
  scene.ok = false;
}

// A port whose only socket is a client's in TIME_WAIT: the client closed first.
void time_wait_only(Scene& scene) {
  Scene held;
  BoundSocket listener(AF_INET, SOCK_STREAM);
  held.keep(listener);
  UniqueFd client = connect_and_accept(held, held.fds.front().get(), listener.port);
  scene.port = local_port(client.get());
  client.reset();
  char byte;
  scene.ok = held.ok && ::read(held.fds.back().get(), &byte, 1) == 0;  // the client's FIN
  held.fds.clear();
  // The handshake of the close runs over loopback; wait until the table shows its end.
  for (int i = 0; i < 200 && !corvane::testing::in_time_wait(scene.port); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  scene.ok = scene.ok && corvane::testing::in_time_wait(scene.port);
}

// A port whose listener has closed while its accepted connection stays open here.
void connection_without_listener(Scene& scene) {
  BoundSocket listener(AF_INET, SOCK_STREAM);
  UniqueFd client = connect_and_accept(scene, listener.fd.get(), listener.port);
  scene.ok = scene.ok && listener.ok;
  scene.port = listener.port;
  scene.fds.push_back(std::move(client));
}

enum class Holder { Self, Child, Nobody };
struct Expected {
  SocketProtocol protocol;
  bool ipv6;
  int state;
  Holder holder;
};

constexpr int kClose = 0x07, kListen = 0x0A;

// Whether a socket on the scene's port is held by a process that is neither this one nor the
// scene's child.
bool held_by_a_stranger(const std::vector<SocketEntry>& entries, const Scene& scene) {
  for (const SocketEntry& entry : entries) {
    for (pid_t pid : entry.pids) {
      if (pid != ::getpid() && !(scene.child && pid == scene.child->pid)) return true;
    }
  }
  return false;
}

TEST(LinuxSocketTable, ListsTheSocketsOfALivePortWithTheirHolders) {
  using P = SocketProtocol;
  struct Case {
    const char* name;
    std::function<void(Scene&)> build;
    std::vector<Expected> sockets;
  } cases[] = {
      {"tcp listener",
       [](Scene& s) {
         BoundSocket tcp(AF_INET, SOCK_STREAM);
         s.keep(tcp);
         s.port = tcp.port;
       },
       {{P::Tcp, false, kListen, Holder::Self}}},
      {"udp only",
       [](Scene& s) {
         BoundSocket udp(AF_INET, SOCK_DGRAM);
         s.keep(udp);
         s.port = udp.port;
       },
       {{P::Udp, false, kClose, Holder::Self}}},
      {"ipv6 tcp",
       [](Scene& s) {
         BoundSocket tcp(AF_INET6, SOCK_STREAM);
         s.keep(tcp);
         s.port = tcp.port;
       },
       {{P::Tcp, true, kListen, Holder::Self}}},
      {"ipv6 udp",
       [](Scene& s) {
         BoundSocket udp(AF_INET6, SOCK_DGRAM);
         s.keep(udp);
         s.port = udp.port;
       },
       {{P::Udp, true, kClose, Holder::Self}}},
      {"every kind, in table order",
       every_kind_on_one_port,
       {{P::Tcp, false, kListen, Holder::Self},
        {P::Tcp, true, kListen, Holder::Self},
        {P::Udp, false, kClose, Holder::Self},
        {P::Udp, true, kClose, Holder::Self}}},
      {"nobody",
       [](Scene& s) {
         BoundSocket udp(AF_INET, SOCK_DGRAM);
         s.port = udp.port;  // free again when udp closes
       },
       {}},
      {"time wait only", time_wait_only, {}},
      {"a connection whose listener closed", connection_without_listener, {}},
      {"listener in a child's process group",
       [](Scene& s) {
         auto listener = testing::spawn_python_listener();
         s.child = std::move(listener.child);
         s.port = listener.port;
       },
       {{P::Tcp, false, kListen, Holder::Child}}},
  };
  LinuxSocketTable table;
  // The same system read from its /proc/net text (any root that is not "/proc").
  corvane::testing::TempDir root;
  fs::create_directory_symlink("/proc", root / "proc");
  const LinuxSocketTable parsed(root / "proc");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The port number is the kernel's choice, and other processes on this machine may hold a
    // socket of another protocol (or, once it is free, of any) on the same number: such a scene is
    // built again on a new port.
    // The kernel's dump and the text are read one after the other, so a socket that another
    // process opens or closes on the number in between also builds the scene again.
    std::optional<Scene> built;
    std::expected<std::vector<SocketEntry>, std::string> entries;
    std::expected<std::vector<SocketEntry>, std::string> from_text;
    for (int attempt = 0; attempt < 5; ++attempt) {
      built.emplace();
      c.build(*built);
      if (!built->ok) break;
      entries = table.sockets({.port = built->port});
      ASSERT_TRUE(entries) << entries.error();
      from_text = parsed.sockets({.port = built->port});
      ASSERT_TRUE(from_text) << from_text.error();
      if (!held_by_a_stranger(*entries, *built) && !held_by_a_stranger(*from_text, *built) &&
          from_text->size() == entries->size()) {
        break;
      }
    }
    Scene& scene = *built;
    if (!scene.ok) {
      std::printf("skipped '%s': this machine cannot set it up\n", c.name);
      continue;
    }
    ASSERT_EQ(entries->size(), c.sockets.size());
    EXPECT_EQ(from_text->size(), c.sockets.size());
    std::optional<std::uint32_t> owner;
    for (size_t i = 0; i < c.sockets.size(); ++i) {
      const SocketEntry& got = (*entries)[i];
      const Expected& want = c.sockets[i];
      EXPECT_EQ(got.protocol, want.protocol) << i;
      EXPECT_EQ(got.ipv6, want.ipv6) << i;
      EXPECT_EQ(got.local_port, scene.port) << i;
      EXPECT_EQ(got.state, want.state) << i;
      std::vector<pid_t> holders;
      if (want.holder == Holder::Self) holders = {::getpid()};
      if (want.holder == Holder::Child) holders = {scene.child->pid};
      EXPECT_EQ(got.pids, holders) << i;
      EXPECT_EQ(got.inode != 0, want.holder != Holder::Nobody) << i;
      if (!owner && !holders.empty()) owner = static_cast<std::uint32_t>(holders.front());
    }
    auto checked = check_port_ownership(table, scene.port);
    ASSERT_TRUE(checked) << checked.error().to_string();
    EXPECT_EQ(*checked, owner);
  }
}

// Every kind of socket on one port of this process, and a root through which the system's procfs
// is read from its /proc/net text (any root that is not "/proc").
class EveryKindOnOnePort : public ::testing::Test {
 protected:
  void SetUp() override {
    every_kind_on_one_port(scene);
    ASSERT_TRUE(scene.ok);
    fs::create_directory_symlink("/proc", dir / "proc");
  }
  Scene scene;
  corvane::testing::TempDir dir;
};

// The kernel's dump and the /proc/net text describe the same sockets alike.
TEST_F(EveryKindOnOnePort, KernelDumpAgreesWithTheNetFiles) {
  // The two readings are taken one after the other while other tests open and close sockets, so
  // a port's table may change in between: a few readings are taken until two agree in size.
  auto dumped = LinuxSocketTable().sockets({.port = scene.port});
  auto parsed = LinuxSocketTable(dir / "proc").sockets({.port = scene.port});
  for (int attempt = 0; attempt < 5 && dumped && parsed && dumped->size() != parsed->size(); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    dumped = LinuxSocketTable().sockets({.port = scene.port});
    parsed = LinuxSocketTable(dir / "proc").sockets({.port = scene.port});
  }
  ASSERT_TRUE(dumped && parsed);
  auto describe = [](const std::vector<SocketEntry>& entries) {
    std::string text;
    for (const SocketEntry& e : entries) {
      text += fmt::format("{}{} state {} inode {} holders {}\n", e.protocol == SocketProtocol::Tcp ? "tcp" : "udp",
                          e.ipv6 ? "6" : "4", e.state, e.inode, e.pids.size());
    }
    return text;
  };
  ASSERT_EQ(dumped->size(), parsed->size()) << "kernel dump:\n"
                                            << describe(*dumped) << "net files:\n"
                                            << describe(*parsed);
  for (size_t i = 0; i < dumped->size(); ++i) {
    const SocketEntry& a = (*dumped)[i];
    const SocketEntry& b = (*parsed)[i];
    EXPECT_EQ(std::tie(a.protocol, a.ipv6, a.local_port, a.state, a.inode, a.pids),
              std::tie(b.protocol, b.ipv6, b.local_port, b.state, b.inode, b.pids))
        << i;
  }
}

TEST_F(EveryKindOnOnePort, ListenersAloneWhenAskedForThem) {
  const std::vector<pid_t> self{::getpid()};
  const LinuxSocketTable dumped;
  const LinuxSocketTable parsed(dir / "proc");
  const FullTable full;
  for (const SocketTable* table : {static_cast<const SocketTable*>(&dumped), static_cast<const SocketTable*>(&parsed),
                                   static_cast<const SocketTable*>(&full)}) {
    auto listeners = table->sockets({.port = scene.port, .tcp_listeners_only = true, .holders_among = self});
    ASSERT_TRUE(listeners) << listeners.error();
    ASSERT_EQ(listeners->size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      const SocketEntry& entry = (*listeners)[i];
      EXPECT_EQ(entry.protocol, SocketProtocol::Tcp);
      EXPECT_EQ(entry.ipv6, i == 1);
      EXPECT_EQ(entry.state, kListen);
      EXPECT_EQ(entry.pids, self);
    }
    EXPECT_EQ(port_held_by(*table, scene.port, self).value(), static_cast<std::uint32_t>(::getpid()));
  }
}

// Whether a process holds a listener of the port, whatever address the listener is bound to,
// asked of the Linux table and of one that narrows its full listing.
TEST(LinuxSocketTable, HoldsTcpListenerOnEveryAddress) {
  const LinuxSocketTable linux_table;
  const FullTable full_table;
  for (const char* address : {"127.0.0.1", "0.0.0.0", "127.0.0.2", "::1", "::"}) {
    SCOPED_TRACE(address);
    std::uint16_t port = 0;
    UniqueFd fd = testing::listen_on(address, port);
    if (port == 0) {
      std::printf("skipped %s: cannot listen there\n", address);
      continue;
    }
    for (const SocketTable* table :
         {static_cast<const SocketTable*>(&linux_table), static_cast<const SocketTable*>(&full_table)}) {
      EXPECT_TRUE(holds_tcp_listener(*table, port, ::getpid()));
      EXPECT_FALSE(holds_tcp_listener(*table, port, 1));
    }
  }
}

// HeldListeners remembers the descriptor through which a process held its port's listener, and a
// remembered descriptor counts only while it still is that socket: a listener handed to a child
// and closed here, or a descriptor number that another socket took, is not held by this process.
TEST(HeldListeners, HoldsTcpListenerOnlyThroughADescriptorThatStillIsTheListener) {
  const LinuxSocketTable linux_table;
  HeldListeners table(linux_table);
  std::uint16_t port = 0;
  UniqueFd listener = testing::listen_on("127.0.0.1", port);
  ASSERT_NE(port, 0);
  const int number = listener.get();
  EXPECT_TRUE(table.holds(port, ::getpid()));

  // Moved to another number: found again.
  UniqueFd moved(::fcntl(number, F_DUPFD_CLOEXEC, 200));
  ASSERT_GE(moved.get(), 200);
  listener.reset();
  EXPECT_TRUE(table.holds(port, ::getpid()));

  // Kept by a child only, with the old numbers taken by other sockets here.
  const pid_t child = testing::fork_waiting_child();
  ASSERT_GE(child, 0);
  moved.reset();
  std::uint16_t other_port = 0;
  UniqueFd other = testing::listen_on("127.0.0.1", other_port);
  UniqueFd filler(::fcntl(other.get(), F_DUPFD_CLOEXEC, 200));
  EXPECT_FALSE(table.holds(port, ::getpid()));
  EXPECT_TRUE(table.holds(port, child));
  EXPECT_TRUE(table.holds(other_port, ::getpid()));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_FALSE(table.holds(port, child));
}

// A reading of the listeners answers HeldListeners as the kernel would: for the listener this
// process held and still holds, and never for one that the reading shows but that has gone from
// this process, or moved to another one, since; a reading that lacks the port (or none at all)
// leaves the question to the table.
TEST(HeldListeners, AReadingOfTheListenersAnswersAsTheKernelWould) {
  const LinuxSocketTable linux_table;
  const FullTable full_table;
  HeldListeners table(linux_table);
  HeldListeners over_full(full_table);
  std::uint16_t port = 0;
  UniqueFd listener = testing::listen_on("127.0.0.1", port);
  ASSERT_NE(port, 0);
  struct stat status {};
  ASSERT_EQ(::fstat(listener.get(), &status), 0);

  const std::optional<TcpListenerReading> reading = linux_table.read_tcp_listeners();
  ASSERT_TRUE(reading);
  EXPECT_TRUE(reading->listened(port, status.st_ino));
  EXPECT_FALSE(reading->listened(port, status.st_ino + 1));
  EXPECT_FALSE(full_table.read_tcp_listeners());  // a table without the dump has no reading
  const TcpListenerReading empty;
  for (int round = 0; round < 2; ++round) {  // the first asks the kernel, the second the reading
    EXPECT_TRUE(table.holds(port, ::getpid(), &*reading));
    EXPECT_FALSE(table.holds(port, 1, &*reading));
  }
  EXPECT_TRUE(table.holds(port, ::getpid(), &empty));
  EXPECT_TRUE(table.holds(port, ::getpid(), nullptr));
  EXPECT_TRUE(over_full.holds(port, ::getpid(), &*reading));

  // The listener goes to a child and is closed here, and a new socket takes its descriptor
  // number: the reading still shows the old listener, but this process holds it no more.
  const int number = listener.get();
  const pid_t child = testing::fork_waiting_child();
  ASSERT_GE(child, 0);
  listener.reset();
  std::uint16_t other_port = 0;
  UniqueFd other = testing::listen_on("127.0.0.1", other_port);
  UniqueFd filler;  // the old descriptor number names the other socket now
  if (other.get() != number) filler.reset(::dup3(other.get(), number, O_CLOEXEC));
  ASSERT_TRUE(other.get() == number || filler.get() == number);
  EXPECT_FALSE(table.holds(port, ::getpid(), &*reading));
  EXPECT_TRUE(table.holds(port, child, &*reading));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_FALSE(table.holds(port, child, &*reading));
  EXPECT_TRUE(table.holds(other_port, ::getpid(), &*reading));  // not in the reading: asked
}

// A table that counts its queries, and among them those that read some process's descriptors.
class CountingTable : public SocketTable {
 public:
  std::expected<std::vector<SocketEntry>, std::string> sockets(const SocketQuery& query) const override {
    ++queries;
    if (!query.holders_among || !query.holders_among->empty()) ++descriptor_reads;
    return table_.sockets(query);
  }
  mutable int queries = 0;
  mutable int descriptor_reads = 0;

 private:
  LinuxSocketTable table_;
};

// Once HeldListeners has found the descriptor of a listener, asking again reads no descriptor
// table: a reading that still shows the listener answers without the table, and without one the
// table lists the port's listeners alone.
TEST(HeldListeners, ARememberedDescriptorSparesTheTable) {
  std::uint16_t port = 0;
  UniqueFd listener = testing::listen_on("127.0.0.1", port);
  ASSERT_NE(port, 0);
  const std::optional<TcpListenerReading> reading = LinuxSocketTable().read_tcp_listeners();
  const CountingTable counting;
  HeldListeners held(counting);
  ASSERT_TRUE(reading);
  EXPECT_TRUE(held.holds(port, ::getpid(), &*reading));
  EXPECT_EQ(counting.descriptor_reads, 1);
  counting.queries = 0;
  EXPECT_TRUE(held.holds(port, ::getpid(), &*reading));
  EXPECT_EQ(counting.queries, 0);
  EXPECT_TRUE(held.holds(port, ::getpid()));
  EXPECT_EQ(counting.queries, 1);
  EXPECT_EQ(counting.descriptor_reads, 1);
}

// Listeners of a process running as another user (nobody): made by that user, found among its
// processes; or made as root before the process changed user (as daemons that bind a low port
// do), found by the search beyond the processes of the socket's user.
TEST(LinuxSocketTable, FindsListenersOfProcessesOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "starting a process as another user needs root";
  constexpr const char* kBecomeNobody = "import os\nos.setgid(65534)\nos.setuid(65534)";
  struct Case {
    const char* name;
    const char* before;
    const char* after;
    uid_t owner;  // the socket's, as the kernel lists it: its maker's
  } cases[] = {
      {"made by the user", kBecomeNobody, "", 65534},
      {"made as root, then the user changed", "", kBecomeNobody, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto listener = testing::spawn_python_listener(c.before, c.after);
    struct stat proc_entry {};
    ASSERT_EQ(::stat(fmt::format("/proc/{}", listener.child.pid).c_str(), &proc_entry), 0);
    EXPECT_EQ(proc_entry.st_uid, 65534u);
    auto entries = LinuxSocketTable().sockets({.port = listener.port});
    ASSERT_TRUE(entries) << entries.error();
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ(entries->front().pids, std::vector<pid_t>{listener.child.pid});
    EXPECT_EQ(entries->front().uid, c.owner);
    auto listeners = LinuxSocketTable().sockets(
        {.port = listener.port, .tcp_listeners_only = true, .holders_among = std::span<const pid_t>{}});
    ASSERT_TRUE(listeners) << listeners.error();
    ASSERT_EQ(listeners->size(), 1u);
    EXPECT_EQ(listeners->front().uid, c.owner);
    testing::kill_and_reap(listener.child);
  }
}

// The owner of one connection's socket, found by its two ends: a client of another user (nobody)
// is named as that user, our own end as root; a socket no process holds any more has no owner.
// The kernel's lookup and the /proc/net files agree.
TEST(LinuxSocketTable, NamesTheOwnerOfAConnectionsSocket) {
  if (::geteuid() != 0) GTEST_SKIP() << "starting a process as another user needs root";
  using boost::asio::ip::tcp;
  auto endpoint_of = [](int fd, bool peer) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    auto* generic = reinterpret_cast<sockaddr*>(&storage);
    EXPECT_EQ(peer ? ::getpeername(fd, generic, &length) : ::getsockname(fd, generic, &length), 0);
    tcp::endpoint endpoint;
    std::memcpy(endpoint.data(), &storage, length);
    return endpoint;
  };
  auto owner = [](const LinuxSocketTable* table, const tcp::endpoint& local, const tcp::endpoint& remote) {
    auto found = table->tcp_connection_owner(local, remote);
    EXPECT_TRUE(found) << found.error();
    return found.value_or(std::optional<uid_t>(12345));
  };
  const LinuxSocketTable kernel;
  const LinuxSocketTable net_files("/proc/.");  // not "/proc": the net files alone
  for (const char* address : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(address);
    std::uint16_t port = 0;
    UniqueFd listener = testing::listen_on(address, port);
    if (port == 0) continue;  // no IPv6 here
    SpawnRequest request;
    request.program = "/usr/bin/python3";
    request.arguments = {"-c",
                         "import os, socket, time\nos.setgid(65534)\nos.setuid(65534)\n"
                         "c = socket.create_connection(('" +
                             std::string(address) + "', " + std::to_string(port) +
                             "))\nprint('connected', flush=True)\ntime.sleep(60)\n"};
    request.standard_output = OutputTarget::pipe();
    auto client = spawn(request);
    ASSERT_TRUE(client) << client.error().to_string();
    ASSERT_EQ(testing::read_line(*client), "connected");
    UniqueFd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(accepted);
    const tcp::endpoint ours = endpoint_of(accepted.get(), false), theirs = endpoint_of(accepted.get(), true);
    for (const LinuxSocketTable* table : {&kernel, &net_files}) {
      EXPECT_EQ(owner(table, theirs, ours), std::optional<uid_t>(65534));
      EXPECT_EQ(owner(table, ours, theirs), std::optional<uid_t>(0));
      // No connection has these ends, though a listener has the local one.
      EXPECT_EQ(owner(table, ours, tcp::endpoint(theirs.address(), 1)), std::nullopt);
    }
    testing::kill_and_reap(*client);
    for (const LinuxSocketTable* table : {&kernel, &net_files}) {
      EXPECT_EQ(owner(table, theirs, ours), std::nullopt);
    }
  }
}

}  // namespace
}  // namespace corvane::platform
