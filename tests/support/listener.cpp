/*
 * Asks the kernel about one TCP socket and sorts its reply into found, none or unknown. The
 * address texts and ports become a binary request, which goes out over netlink, and the reply is
 * then checked against what was asked, since a lookup may name a socket in another state. No state
 * is kept between calls: each question opens and closes a netlink socket of its own.
 */
#include "tests/support/listener.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace testsupport {
namespace {

// Sends `request` (inet_diag_req_v2 or unix_diag_req) without a dump, so that the kernel
// looks up the one socket that it names; kFound with the answer's message after its header
// in `answer`.
template <class Request>
Asked AskOneSocket(const Request& request, std::string* answer) {
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return Asked::kUnknown;
  struct {
    nlmsghdr header;
    Request body;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.body = request;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  // Stays kUnknown after a short send, a failed receive or an error other than ENOENT, so a failed
  // question is not taken for a missing socket.
  Asked said = Asked::kUnknown;
  alignas(nlmsghdr) char reply[8192];
  if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) ==
      static_cast<ssize_t>(sizeof message)) {
    const ssize_t n = ::recv(fd, reply, sizeof reply, 0);
    const auto* header = reinterpret_cast<const nlmsghdr*>(reply);
    if (n > 0 && NLMSG_OK(header, static_cast<unsigned>(n))) {
      if (header->nlmsg_type == SOCK_DIAG_BY_FAMILY) {
        // NLMSG_OK has checked that nlmsg_len lies within the n bytes received, so this copy stays
        // inside `reply`.
        answer->assign(static_cast<const char*>(NLMSG_DATA(header)), header->nlmsg_len - NLMSG_HDRLEN);
        said = Asked::kFound;
      } else if (header->nlmsg_type == NLMSG_ERROR && header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
        nlmsgerr error;
        std::memcpy(&error, NLMSG_DATA(header), sizeof error);
        if (error.error == -ENOENT) said = Asked::kNone;
      }
    }
  }
  ::close(fd);
  return said;
}

// The request for the TCP socket of ends `local` and `remote`; false when an address is
// not one.
bool TcpRequest(const TcpEnd& local, const TcpEnd& remote, inet_diag_req_v2* request, size_t* address_size) {
  *request = inet_diag_req_v2{};
  request->sdiag_protocol = IPPROTO_TCP;
  // Every state bit is set, so the request filters nothing by state; AskTcp compares the state in
  // the answer.
  request->idiag_states = ~0U;
  // Ports travel in network byte order: 8080 (0x1F90) goes out as the bytes 1F 90.
  request->id.idiag_sport = htons(static_cast<uint16_t>(local.port));
  request->id.idiag_dport = htons(static_cast<uint16_t>(remote.port));
  request->id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request->id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  in6_addr local6{}, remote6{};
  if (::inet_pton(AF_INET, local.address.c_str(), request->id.idiag_src) == 1 &&
      ::inet_pton(AF_INET, remote.address.c_str(), request->id.idiag_dst) == 1) {
    request->sdiag_family = AF_INET;
    *address_size = 4;
    return true;
  }
  if (::inet_pton(AF_INET6, local.address.c_str(), &local6) == 1 &&
      ::inet_pton(AF_INET6, remote.address.c_str(), &remote6) == 1) {
    request->sdiag_family = AF_INET6;
    std::memcpy(request->id.idiag_src, &local6, sizeof local6);
    std::memcpy(request->id.idiag_dst, &remote6, sizeof remote6);
    *address_size = 16;
    return true;
  }
  return false;
}

// Asks for the TCP socket of `request`: kFound only when it is in `state` with the ports
// asked for (and, where `compare_addresses`, the addresses).
Asked AskTcp(const inet_diag_req_v2& request, size_t address_size, int state, bool compare_addresses,
             ino_t* inode) {
  std::string answer;
  const Asked said = AskOneSocket(request, &answer);
  if (said != Asked::kFound) return said;
  inet_diag_msg found;
  if (answer.size() < sizeof found) return Asked::kUnknown;
  // Copied out because the string's bytes need not be aligned for the struct.
  std::memcpy(&found, answer.data(), sizeof found);
  // Both sides hold ports in network order, so they compare without conversion.
  if (found.idiag_state != state || found.id.idiag_sport != request.id.idiag_sport ||
      (compare_addresses && (found.id.idiag_dport != request.id.idiag_dport ||
                             std::memcmp(found.id.idiag_src, request.id.idiag_src, address_size) != 0 ||
                             std::memcmp(found.id.idiag_dst, request.id.idiag_dst, address_size) != 0))) {
    return Asked::kNone;
  }
  *inode = static_cast<ino_t>(found.idiag_inode);
  return Asked::kFound;
}

}  // namespace

Asked TcpListener(const TcpEnd& local, ino_t* inode) {
  inet_diag_req_v2 request;
  size_t address_size = 0;
  const TcpEnd anyone{local.address.find(':') == std::string::npos ? "0.0.0.0" : "::", 0};
  if (!TcpRequest(local, anyone, &request, &address_size)) return Asked::kNone;
  return AskTcp(request, address_size, TCP_LISTEN, false, inode);
}

}  // namespace testsupport
