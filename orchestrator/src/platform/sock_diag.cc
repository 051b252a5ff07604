#include "platform/sock_diag.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace corvane::platform {
namespace {

// TCP_BOUND_INACTIVE, the kernel's pseudo-state of TCP sockets that are bound but neither listen
// nor connect. /proc/net/tcp does not list them, and dumping them costs a walk of the bind table.
constexpr unsigned kBoundInactive = 13;
constexpr std::uint32_t kStates = ~(1u << kBoundInactive);
constexpr unsigned kListen = 10;

// A bytecode program keeping the sockets whose local port is at least and at most `port`. Each
// comparison takes two ops: the test, and the port in the second op's `no`. A failed test jumps
// 4 bytes past the program's end, which rejects the socket.
struct PortFilter {
  nlattr attribute;
  inet_diag_bc_op ops[4];
};

PortFilter port_filter(std::uint16_t port) {
  PortFilter f{};
  f.attribute.nla_len = sizeof f;
  f.attribute.nla_type = INET_DIAG_REQ_BYTECODE;
  f.ops[0] = {INET_DIAG_BC_S_GE, 8, 16 + 4};
  f.ops[1] = {0, 0, port};
  f.ops[2] = {INET_DIAG_BC_S_LE, 8, 8 + 4};
  f.ops[3] = {0, 0, port};
  return f;
}

// A dump request of one message type: its header, its body, the port filter.
template <class Body>
struct DumpRequest {
  nlmsghdr header;
  Body body;
  PortFilter filter;
};
static_assert(sizeof(DumpRequest<inet_diag_req>) == NLMSG_LENGTH(sizeof(inet_diag_req)) + sizeof(PortFilter));
static_assert(sizeof(DumpRequest<inet_diag_req_v2>) == NLMSG_LENGTH(sizeof(inet_diag_req_v2)) + sizeof(PortFilter));

// The header of a dump request of `size` bytes.
nlmsghdr dump_header(std::uint16_t type, std::size_t size, std::uint32_t sequence) {
  nlmsghdr header{};
  header.nlmsg_len = static_cast<std::uint32_t>(size);
  header.nlmsg_type = type;
  header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  header.nlmsg_seq = sequence;
  return header;
}

template <class Body>
DumpRequest<Body> dump_request(std::uint16_t type, const Body& body, std::uint16_t port, std::uint32_t sequence) {
  return DumpRequest<Body>{dump_header(type, sizeof(DumpRequest<Body>), sequence), body, port_filter(port)};
}

// A dump request of one message type over every port (no filter).
template <class Body>
struct PlainDumpRequest {
  nlmsghdr header;
  Body body;
};

template <class Body>
PlainDumpRequest<Body> plain_dump_request(std::uint16_t type, const Body& body, std::uint32_t sequence) {
  return PlainDumpRequest<Body>{dump_header(type, sizeof(PlainDumpRequest<Body>), sequence), body};
}

// A lookup of one TCP socket (not a dump): the caller fills in the socket's ends.
struct LookupRequest {
  nlmsghdr header;
  inet_diag_req_v2 body;
};

LookupRequest lookup_request(std::uint8_t family, std::uint32_t states, std::uint32_t sequence) {
  LookupRequest r{};
  r.header.nlmsg_len = sizeof r;
  r.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  r.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
  r.header.nlmsg_seq = sequence;
  r.body.sdiag_family = family;
  r.body.sdiag_protocol = IPPROTO_TCP;
  r.body.idiag_states = states;
  r.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  r.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  return r;
}

constexpr size_t kReceiveBuffer = 64 * 1024;  // the kernel's dump messages stay under 32 KiB

}  // namespace

SockDiagReader::SockDiagReader(UniqueFd fd) : fd_(std::move(fd)), buffer_(new std::byte[kReceiveBuffer]) {}

std::expected<SockDiagReader, int> SockDiagReader::open() {
  UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!fd) return std::unexpected(errno);
  // The kernel answers at once; a reply that never comes (an emulating sandbox) must not hang.
  timeval limit{.tv_sec = 1, .tv_usec = 0};
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) {
    return std::unexpected(errno);
  }
  return SockDiagReader(std::move(fd));
}

std::expected<std::vector<ListedSocket>, int> SockDiagReader::sockets_on_port(SocketProtocol protocol,
                                                                              std::uint16_t port) {
  // A TCP connection or a socket in TIME_WAIT does not keep a new listener off the port.
  return dump_states(protocol, port, protocol == SocketProtocol::Tcp ? 1u << kListen : kStates);
}

std::expected<std::vector<ListedSocket>, int> SockDiagReader::tcp_listeners_on_port(std::uint16_t port) {
  return dump_states(SocketProtocol::Tcp, port, 1u << kListen);
}

std::expected<std::vector<ListedSocket>, int> SockDiagReader::tcp_listeners() {
  return dump_states(SocketProtocol::Tcp, std::nullopt, 1u << kListen);
}

std::expected<std::optional<ListedSocket>, int> SockDiagReader::loopback_listener(std::uint16_t port) {
  LookupRequest request = lookup_request(AF_INET, 1u << kListen, ++sequence_);
  // The socket a connection from 0.0.0.0:0 to 127.0.0.1:port would reach: no connection has that
  // remote end, so the kernel's lookup ends at the listeners.
  request.body.id.idiag_src[0] = htonl(INADDR_LOOPBACK);
  request.body.id.idiag_sport = htons(port);
  std::vector<ListedSocket> found;
  if (auto done = dump(&request, sizeof request, SocketProtocol::Tcp, port, found); !done) {
    if (done.error() == ENOENT) return std::nullopt;
    return std::unexpected(done.error());
  }
  std::erase_if(found, [](const ListedSocket& s) { return s.entry.state != static_cast<int>(kListen); });
  if (found.empty()) return std::nullopt;
  return std::move(found.front());
}

std::expected<std::optional<ListedSocket>, int> SockDiagReader::tcp_connection(
    std::span<const std::uint8_t> local_address, std::uint16_t local_port, std::span<const std::uint8_t> remote_address,
    std::uint16_t remote_port) {
  if (local_address.size() != remote_address.size() || (local_address.size() != 4 && local_address.size() != 16)) {
    return std::unexpected(EINVAL);
  }
  LookupRequest request = lookup_request(local_address.size() == 4 ? AF_INET : AF_INET6, kStates, ++sequence_);
  std::memcpy(request.body.id.idiag_src, local_address.data(), local_address.size());
  std::memcpy(request.body.id.idiag_dst, remote_address.data(), remote_address.size());
  request.body.id.idiag_sport = htons(local_port);
  request.body.id.idiag_dport = htons(remote_port);
  std::vector<ListedSocket> found;
  if (auto done = dump(&request, sizeof request, SocketProtocol::Tcp, local_port, found); !done) {
    if (done.error() == ENOENT) return std::nullopt;
    return std::unexpected(done.error());
  }
  // Where no connection has these ends the kernel's lookup may end at a listener on the local one.
  std::erase_if(found, [&](const ListedSocket& s) {
    return s.entry.state == static_cast<int>(kListen) || s.remote_port != remote_port;
  });
  if (found.empty()) return std::nullopt;
  return std::move(found.front());
}

std::expected<std::vector<ListedSocket>, int> SockDiagReader::dump_states(SocketProtocol protocol,
                                                                          std::optional<std::uint16_t> port,
                                                                          std::uint32_t states) {
  std::vector<ListedSocket> sockets;
  // One request of `type`: filtered to the port when there is one.
  auto send = [&](std::uint16_t type, const auto& body) {
    if (port) {
      auto request = dump_request(type, body, *port, ++sequence_);
      return dump(&request, sizeof request, protocol, port, sockets);
    }
    auto request = plain_dump_request(type, body, ++sequence_);
    return dump(&request, sizeof request, protocol, port, sockets);
  };
  const std::uint16_t wanted = port ? htons(*port) : 0;  // the kernel skips other ports before running the filter
  if (protocol == SocketProtocol::Tcp) {
    // The older TCP request lists both families in one walk, interleaved in the kernel's order.
    inet_diag_req body{};
    body.idiag_states = states;
    body.id.idiag_sport = wanted;
    if (send(TCPDIAG_GETSOCK, body)) {
      std::stable_partition(sockets.begin(), sockets.end(), [](const ListedSocket& s) { return !s.entry.ipv6; });
      return sockets;
    }
    sockets.clear();
  }
  for (int family : {AF_INET, AF_INET6}) {
    inet_diag_req_v2 body{};
    body.sdiag_family = static_cast<std::uint8_t>(family);
    body.sdiag_protocol = protocol == SocketProtocol::Tcp ? IPPROTO_TCP : IPPROTO_UDP;
    body.idiag_states = states;
    body.id.idiag_sport = wanted;
    if (auto done = send(SOCK_DIAG_BY_FAMILY, body); !done) return std::unexpected(done.error());
  }
  return sockets;
}

std::expected<void, int> SockDiagReader::dump(const void* request, size_t size, SocketProtocol protocol,
                                              std::optional<std::uint16_t> port, std::vector<ListedSocket>& out) {
  nlmsghdr sent;
  std::memcpy(&sent, request, sizeof sent);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  for (;;) {
    ssize_t n = ::sendto(fd_.get(), request, size, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
    if (n == static_cast<ssize_t>(size)) break;
    if (n < 0 && errno == EINTR) continue;
    return std::unexpected(n < 0 ? errno : EMSGSIZE);
  }
  for (;;) {
    sockaddr_nl sender{};
    iovec vector{buffer_.get(), kReceiveBuffer};
    msghdr message{};
    message.msg_name = &sender;
    message.msg_namelen = sizeof sender;
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    ssize_t received = ::recvmsg(fd_.get(), &message, 0);
    if (received < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno == EAGAIN || errno == EWOULDBLOCK ? ETIMEDOUT : errno);
    }
    if (message.msg_flags & MSG_TRUNC) return std::unexpected(EMSGSIZE);
    if (sender.nl_pid != 0) continue;  // only the kernel's replies count

    int left = static_cast<int>(received);
    for (auto* h = reinterpret_cast<const nlmsghdr*>(buffer_.get()); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_seq != sent.nlmsg_seq) continue;  // left over from an abandoned request
      const auto* payload = static_cast<const unsigned char*>(NLMSG_DATA(h));
      const size_t payload_size = h->nlmsg_len - NLMSG_LENGTH(0);
      if (h->nlmsg_type == NLMSG_DONE) {
        int status = 0;
        if (payload_size >= sizeof status) std::memcpy(&status, payload, sizeof status);
        if (status < 0) return std::unexpected(-status);
        return {};
      }
      if (h->nlmsg_type == NLMSG_ERROR) {
        nlmsgerr error{};
        if (payload_size < sizeof error) return std::unexpected(EBADMSG);
        std::memcpy(&error, payload, sizeof error);
        if (error.error == 0) return {};  // the acknowledgement that ends a lookup
        return std::unexpected(error.error < 0 ? -error.error : EBADMSG);
      }
      if (h->nlmsg_type != sent.nlmsg_type) continue;
      inet_diag_msg socket{};
      if (payload_size < sizeof socket) return std::unexpected(EBADMSG);
      std::memcpy(&socket, payload, sizeof socket);
      const std::uint16_t local_port = ntohs(socket.id.idiag_sport);
      if ((socket.idiag_family != AF_INET && socket.idiag_family != AF_INET6) || (port && local_port != *port)) {
        continue;
      }
      ListedSocket listed;
      listed.entry.protocol = protocol;
      listed.entry.ipv6 = socket.idiag_family == AF_INET6;
      listed.entry.local_port = local_port;
      listed.entry.state = socket.idiag_state;
      listed.entry.inode = socket.idiag_inode;
      listed.uid = socket.idiag_uid;
      listed.remote_port = ntohs(socket.id.idiag_dport);
      out.push_back(std::move(listed));
    }
  }
}

}  // namespace corvane::platform
