/*
 * Lists the sockets on a port, finds the processes holding them, and answers ownership questions
 * from the result. LinuxSocketTable prefers the kernel's netlink reader and turns to the text
 * files under the proc root when that reader is absent or refuses. Both sources yield ListedSocket
 * records, which go through the holder search before being reduced to SocketEntry. The free
 * functions work through the SocketTable interface and rely on the order of the entries and of
 * their pids to pick one holder. The netlink reader belongs to the thread, not to a table, so
 * tables used on one thread share it.
 */
#include "platform/socket_table.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fmt/format.h>
#include <iterator>

#include "util/errno_text.h"
#include "platform/held_listeners.h"
#include "platform/sock_diag.h"
#include "platform/socket_holders.h"
#include "util/unique_fd.h"

namespace corvane::platform {
namespace {

constexpr std::string_view kSystemProcRoot = "/proc";
constexpr int kTcpListen = 0x0A;

struct NetFile {
  const char* name;
  SocketProtocol protocol;
  bool ipv6;
};
// The order matters twice: IPv4 stands before IPv6 so that a text listing comes out in the netlink
// reader's order, and tcp_connection_owner picks entries 0 and 1 by index as the TCP files.
constexpr NetFile kNetFiles[] = {
    {"tcp", SocketProtocol::Tcp, false},
    {"tcp6", SocketProtocol::Tcp, true},
    {"udp", SocketProtocol::Udp, false},
    {"udp6", SocketProtocol::Udp, true},
};

// Reads until end of file instead of asking for the size first, because procfs reports its files
// as zero bytes long. Fails with the errno of the open or the read.
std::expected<std::string, int> read_whole_file(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  std::string text;
  size_t used = 0;
  for (;;) {
    // Keeps at least 64 KiB free for the next read. With 40000 bytes used of 65536, 25536 are
    // left, so the text grows to 105536; the final resize cuts off the unused tail.
    if (text.size() - used < 65536) text.resize(used + 65536);
    ssize_t n = ::read(fd.get(), text.data() + used, text.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  text.resize(used);
  return text;
}

// The next blank-separated field of `line`, advancing it.
std::string_view next_field(std::string_view& line) {
  size_t start = line.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    // A line that has run out keeps giving empty fields, which the number parsers refuse, so a
    // truncated row is dropped without any count of its fields.
    line = {};
    return {};
  }
  line.remove_prefix(start);
  size_t end = line.find(' ');
  std::string_view field = line.substr(0, end);
  line.remove_prefix(end == std::string_view::npos ? line.size() : end);
  return field;
}

// Accepts the text only when every character belongs to the number and the value fits T: "1F90" in
// base 16 gives 8080, while an empty field, "12x" or a port above FFFF fails.
template <class T>
bool parse_number(std::string_view text, T& out, int base) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  return ec == std::errc() && end == text.data() + text.size();
}
template <class T>
bool parse_hex(std::string_view text, T& out) {
  return parse_number(text, out, 16);
}
template <class T>
bool parse_decimal(std::string_view text, T& out) {
  return parse_number(text, out, 10);
}

// Calls `row` with each row of a /proc/net file after its header, its "sl:" field taken off,
// until `row` gives false.
template <class Row>
void for_each_row(std::string_view text, Row&& row) {
  bool header = true;
  while (!text.empty()) {
    size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    if (std::exchange(header, false)) continue;
    next_field(line);  // "sl:"
    if (!row(line)) return;
  }
}

// Appends the sockets of one /proc/net file that hold `port`: any UDP socket bound to it, a TCP
// socket only while it listens. Line layout:
// "sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...".
void parse_net_file(std::string_view text, const NetFile& file, std::uint16_t port, std::vector<ListedSocket>& out) {
  for_each_row(text, [&](std::string_view line) {
    std::string_view local = next_field(line);
    size_t colon = local.rfind(':');
    std::uint16_t local_port = 0;
    if (colon == std::string_view::npos || !parse_hex(local.substr(colon + 1), local_port) || local_port != port) {
      return true;
    }
    ListedSocket socket{{file.protocol, file.ipv6, local_port}};
    next_field(line);  // remote address
    if (!parse_hex(next_field(line), socket.entry.state)) return true;
    // Accepted connections share the listener's local port and would otherwise be listed as
    // holding it.
    if (file.protocol == SocketProtocol::Tcp && socket.entry.state != kTcpListen) return true;
    // Fields can be taken in file order alone, so the unused ones must still be consumed for uid
    // and inode to line up.
    for (int skip = 0; skip < 3; ++skip) next_field(line);  // tx:rx tr:when retrnsmt
    if (!parse_decimal(next_field(line), socket.uid)) return true;
    next_field(line);  // timeout
    if (!parse_decimal(next_field(line), socket.entry.inode)) return true;
    out.push_back(std::move(socket));
    return true;
  });
}

// The text of one /proc/net file; a missing IPv6 file (IPv6 disabled) is empty.
std::expected<std::string, std::string> read_net_text(const std::filesystem::path& proc_root, const NetFile& file) {
  std::string path = fmt::format("{}/net/{}", proc_root.native(), file.name);
  auto text = read_whole_file(path);
  if (!text) {
    if (text.error() == ENOENT && file.ipv6) return std::string();
    return std::unexpected(fmt::format("Cannot read {}: {}", path, errno_text(text.error())));
  }
  return std::move(*text);
}

// Appends the sockets on `port` listed in one /proc/net file.
std::expected<void, std::string> read_net_file(const std::filesystem::path& proc_root, const NetFile& file,
                                               std::uint16_t port, std::vector<ListedSocket>& out) {
  auto text = read_net_text(proc_root, file);
  if (!text) return std::unexpected(std::move(text.error()));
  parse_net_file(*text, file, port, out);
  return {};
}

// The kernel's netlink reader of this thread, when this table reads the system's own procfs and
// the kernel offers one. A reader serves one request at a time, so each thread keeps its own,
// opened at its first use: opening a netlink socket costs as much as a filtered lookup.
SockDiagReader* thread_sock_diag(const std::filesystem::path& proc_root) {
  // Netlink answers for the running kernel whatever the root, so any other root has to be read
  // from its files. The comparison is by exact text: "/proc/" does not match and goes to the files
  // as well.
  if (proc_root.native() != kSystemProcRoot) return nullptr;
  // Runs once per thread, and a refusal is remembered too: a thread whose open failed stays with
  // the text files and does not try again.
  thread_local std::optional<SockDiagReader> reader = []() -> std::optional<SockDiagReader> {
    auto opened = SockDiagReader::open();
    if (!opened) return std::nullopt;
    return std::move(*opened);
  }();
  return reader ? &*reader : nullptr;
}

// An address as the kernel writes it in /proc/net/tcp{,6}: each 32-bit word of the address, as it
// lies in memory, in upper-case hexadecimal, then ":" and the port.
std::string net_file_end(std::span<const std::uint8_t> address, std::uint16_t port) {
  std::string text;
  for (std::size_t at = 0; at + 4 <= address.size(); at += 4) {
    std::uint32_t word = 0;
    std::memcpy(&word, address.data() + at, 4);
    text += fmt::format("{:08X}", word);
  }
  return text + fmt::format(":{:04X}", port);
}

// The socket of a /proc/net file whose local and remote ends are the given texts.
std::optional<ListedSocket> find_connection(std::string_view text, std::string_view local, std::string_view remote) {
  std::optional<ListedSocket> found;
  for_each_row(text, [&](std::string_view line) {
    // The remote field is read only once the local one matches. Leaving the line half consumed
    // does no harm, since the next row starts from a fresh one.
    if (next_field(line) != local || next_field(line) != remote) return true;
    ListedSocket socket;
    if (!parse_hex(next_field(line), socket.entry.state) || socket.entry.state == kTcpListen) return true;
    for (int skip = 0; skip < 3; ++skip) next_field(line);  // tx:rx tr:when retrnsmt
    if (!parse_decimal(next_field(line), socket.uid)) return true;
    next_field(line);  // timeout
    if (!parse_decimal(next_field(line), socket.entry.inode)) return true;
    found = std::move(socket);
    return false;
  });
  return found;
}

// The address in the form both ends of a loopback connection agree on: IPv4-mapped as IPv4.
boost::asio::ip::address plain_address(const boost::asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return address.to_v6().to_v4();
  }
  return address;
}

// The bytes in network order, 4 or 16 of them, the form that both tcp_connection and net_file_end
// take.
std::vector<std::uint8_t> address_bytes(const boost::asio::ip::address& address) {
  if (address.is_v4()) {
    const auto bytes = address.to_v4().to_bytes();
    return {bytes.begin(), bytes.end()};
  }
  const auto bytes = address.to_v6().to_bytes();
  return {bytes.begin(), bytes.end()};
}

CorvaneError table_error(const std::string& error) {
  return CorvaneError::process(fmt::format("Failed to get sockets: {}", error));
}

std::vector<SocketEntry> entries_of(std::vector<ListedSocket> sockets) {
  std::vector<SocketEntry> entries;
  entries.reserve(sockets.size());
  for (ListedSocket& socket : sockets) {
    // The uid lives beside the entry in ListedSocket and would be lost with it, so it is copied
    // over before the entry is moved out.
    socket.entry.uid = socket.uid;
    entries.push_back(std::move(socket.entry));
  }
  return entries;
}

}  // namespace

LinuxSocketTable::LinuxSocketTable(std::filesystem::path proc_root) : proc_root_(std::move(proc_root)) {}

// The holder search is limited to `pid`, so an entry with any holder at all is held by it. A
// failed read also gives false; callers that must tell the two apart need the table's own answer.
bool holds_tcp_listener(const SocketTable& table, std::uint16_t port, pid_t pid) {
  const pid_t candidates[] = {pid};
  auto listeners = table.sockets({.port = port, .tcp_listeners_only = true, .holders_among = candidates});
  return listeners && std::ranges::any_of(*listeners, [](const SocketEntry& e) { return !e.pids.empty(); });
}

// Sorting by port, then inode, is what lets listened() use a binary search; the list is not
// changed afterwards in the code here.
TcpListenerReading::TcpListenerReading(std::vector<std::pair<std::uint16_t, std::uint64_t>> listeners)
    : listeners_(std::move(listeners)) {
  std::ranges::sort(listeners_);
}

// Both halves must match, so a port now served by a different socket does not count: (8080, 501)
// is not found when the reading has (8080, 500).
bool TcpListenerReading::listened(std::uint16_t port, std::uint64_t inode) const {
  return std::ranges::binary_search(listeners_, std::pair{port, inode});
}

// nullopt means that no reading could be made, unlike an empty reading, which says that nothing
// listened.
std::optional<TcpListenerReading> SocketTable::read_tcp_listeners() const { return std::nullopt; }

std::optional<TcpListenerReading> LinuxSocketTable::read_tcp_listeners() const {
  SockDiagReader* diag = thread_sock_diag(proc_root_);
  if (!diag) return std::nullopt;
  auto listed = diag->tcp_listeners();
  if (!listed) return std::nullopt;
  std::vector<std::pair<std::uint16_t, std::uint64_t>> listeners;
  listeners.reserve(listed->size());
  for (const ListedSocket& socket : *listed) {
    // 0 stands for "no socket" throughout the holder search, so it is kept out and listened(port,
    // 0) stays false.
    if (socket.entry.inode != 0) listeners.emplace_back(socket.entry.local_port, socket.entry.inode);
  }
  return TcpListenerReading(std::move(listeners));
}

// The default is an error and not nullopt, which would claim that the connection had been looked
// for and not found.
std::expected<std::optional<uid_t>, std::string> SocketTable::tcp_connection_owner(
    const boost::asio::ip::tcp::endpoint&, const boost::asio::ip::tcp::endpoint&) const {
  return std::unexpected(std::string("This socket table does not list connections"));
}

// Finds the user owning the local end of a connection: first by netlink lookup, then by matching
// both ends as text in the family's file. nullopt means that no owned socket has these ends, an
// error that neither source could be read.
std::expected<std::optional<uid_t>, std::string> LinuxSocketTable::tcp_connection_owner(
    const boost::asio::ip::tcp::endpoint& local, const boost::asio::ip::tcp::endpoint& remote) const {
  const auto local_address = plain_address(local.address());
  const auto remote_address = plain_address(remote.address());
  if (local_address.is_v4() != remote_address.is_v4()) return std::nullopt;  // no socket has such ends
  const std::vector<std::uint8_t> local_bytes = address_bytes(local_address);
  const std::vector<std::uint8_t> remote_bytes = address_bytes(remote_address);
  auto owner = [](const std::optional<ListedSocket>& found) -> std::optional<uid_t> {
    // A connection in TIME_WAIT has no socket behind it any more and is listed with uid 0 and
    // inode 0. Without this test it would seem to belong to root.
    if (!found || found->entry.inode == 0) return std::nullopt;
    return found->uid;
  };
  if (SockDiagReader* diag = thread_sock_diag(proc_root_)) {
    // A lookup that succeeds settles the matter even when it finds nothing. Only a failed one
    // falls through to the text file.
    if (auto found = diag->tcp_connection(local_bytes, local.port(), remote_bytes, remote.port())) {
      return owner(*found);
    }
  }
  auto text = read_net_text(proc_root_, kNetFiles[local_address.is_v4() ? 0 : 1]);
  if (!text) return std::unexpected(std::move(text.error()));
  return owner(
      find_connection(*text, net_file_end(local_bytes, local.port()), net_file_end(remote_bytes, remote.port())));
}

std::expected<std::vector<SocketEntry>, std::string> LinuxSocketTable::sockets(const SocketQuery& query) const {
  auto sockets = list_sockets(query);
  if (!sockets) return std::unexpected(sockets.error());
  // A query with candidates set but empty still takes the narrow search, which then finds no
  // holders; leaving the field unset is what asks for the search of all processes.
  auto held = query.holders_among ? find_socket_holders_among(proc_root_, *sockets, *query.holders_among)
                                  : find_socket_holders(proc_root_, *sockets);
  if (!held) return std::unexpected(held.error());
  return entries_of(std::move(*sockets));
}

std::expected<std::vector<ListedSocket>, std::string> LinuxSocketTable::list_sockets(const SocketQuery& query) const {
  std::vector<ListedSocket> sockets;
  SockDiagReader* diag = thread_sock_diag(proc_root_);
  // TCP entries come before UDP ones, and find_port_holder depends on it: it takes the first entry
  // with a holder, so a TCP holder wins over a UDP one.
  for (SocketProtocol protocol : {SocketProtocol::Tcp, SocketProtocol::Udp}) {
    if (query.tcp_listeners_only && protocol != SocketProtocol::Tcp) continue;
    if (diag) {
      auto listed = query.tcp_listeners_only ? diag->tcp_listeners_on_port(query.port)
                                             : diag->sockets_on_port(protocol, query.port);
      // A refusal affects this protocol alone: without the udp_diag module TCP still comes from
      // netlink and UDP from the files. A failed read returns no sockets, so the files cannot add
      // duplicates.
      if (listed) {
        std::move(listed->begin(), listed->end(), std::back_inserter(sockets));
        continue;
      }
    }
    for (const NetFile& file : kNetFiles) {
      if (file.protocol != protocol) continue;
      if (auto read = read_net_file(proc_root_, file, query.port, sockets); !read) {
        return std::unexpected(read.error());
      }
    }
  }
  return sockets;
}

// An empty result covers both a port that nothing holds and one whose holder could not be
// identified; find_port_holder keeps these apart.
Result<std::optional<std::uint32_t>> check_port_ownership(const SocketTable& table, std::uint16_t port) {
  auto holder = find_port_holder(table, port);
  if (!holder) return fail(std::move(holder.error()));
  if (holder->kind != PortHolder::Kind::Process) return std::optional<std::uint32_t>();
  return std::optional<std::uint32_t>(holder->pid);
}

namespace {

// port_held_by once the first candidate's listener has not answered: one read of the candidates'
// descriptors for every socket on the port.
Result<std::optional<std::uint32_t>> first_holder_among(const SocketTable& table, std::uint16_t port,
                                                        std::span<const pid_t> candidates) {
  auto entries = table.sockets({.port = port, .holders_among = candidates});
  if (!entries) {
    return fail(table_error(entries.error()));
  }
  // The candidates form the outer loop, so their order decides and not that of the sockets. With
  // candidates {50, 60}, a TCP socket held by 60 and a UDP socket held by 50, the answer is 50.
  for (pid_t candidate : candidates) {
    for (const SocketEntry& entry : *entries) {
      if (std::find(entry.pids.begin(), entry.pids.end(), candidate) != entry.pids.end()) {
        return std::optional<std::uint32_t>(static_cast<std::uint32_t>(candidate));
      }
    }
  }
  return std::optional<std::uint32_t>();
}

}  // namespace

// Only the first candidate's listener is decisive: a later candidate's would not outrank a
// connection or UDP socket of an earlier one. A failed read is left to the full one.
Result<std::optional<std::uint32_t>> port_held_by(const SocketTable& table, std::uint16_t port,
                                                  std::span<const pid_t> candidates) {
  if (candidates.empty()) return std::optional<std::uint32_t>();
  if (holds_tcp_listener(table, port, candidates.front())) {
    return std::optional<std::uint32_t>(static_cast<std::uint32_t>(candidates.front()));
  }
  return first_holder_among(table, port, candidates);
}

// Same order of questions as the overload above, with `held` answering for the first candidate.
// `listeners` serves that step alone; the fallback reads the sockets afresh from the table that
// `held` works on.
Result<std::optional<std::uint32_t>> port_held_by(HeldListeners& held, std::uint16_t port,
                                                  std::span<const pid_t> candidates,
                                                  const TcpListenerReading* listeners) {
  if (candidates.empty()) return std::optional<std::uint32_t>();
  if (held.holds(port, candidates.front(), listeners)) {
    return std::optional<std::uint32_t>(static_cast<std::uint32_t>(candidates.front()));
  }
  return first_holder_among(held.table(), port, candidates);
}

Result<PortHolder> find_port_holder(const SocketTable& table, std::uint16_t port) {
  auto entries = table.sockets({.port = port});
  if (!entries) {
    return fail(table_error(entries.error()));
  }
  PortHolder holder;
  for (const SocketEntry& entry : *entries) {
    if (!entry.pids.empty()) {
      return PortHolder{PortHolder::Kind::Process, static_cast<std::uint32_t>(entry.pids.front())};
    }
    // Remembers a socket without a known holder but keeps looking, as a later entry may have one.
    // Inode 500 with no pids followed by inode 501 with pids 42 and 43 gives process 42; inode 500
    // alone gives Unknown. An entry with inode 0 changes nothing.
    if (entry.inode != 0) holder.kind = PortHolder::Kind::Unknown;
  }
  return holder;
}

}  // namespace corvane::platform
