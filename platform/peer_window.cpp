// The peer's advertised receive window, from the kernel's own TCP_INFO (which the C
// library's copy of the structure predates): apart from socket.cpp, whose headers declare
// that older copy.
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

#include "platform/socket.h"

namespace plat {

long TcpSocket::PeerWindow() const {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (fd_ < 0 || ::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return -1;
  // An older kernel fills less of the structure: the window is then unknown.
  if (length < offsetof(tcp_info, tcpi_snd_wnd) + sizeof info.tcpi_snd_wnd) return -1;
  return static_cast<long>(info.tcpi_snd_wnd);
}

}  // namespace plat
