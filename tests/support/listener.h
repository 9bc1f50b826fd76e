// Which TCP socket listens on a port, as the kernel's socket diagnostics (sock_diag over
// netlink) tell it: the tables of /proc/net list every socket of the network namespace and
// are read a page at a time, so that on a busy host a socket may be missed or seen twice.
#pragma once

#include <sys/types.h>

#include <string>

namespace testsupport {

// kFound: the kernel has the socket; kNone: it says there is no such socket (also where it
// has no diagnostics for the family); kUnknown: it could not be asked, or failed otherwise.
enum class Asked { kFound, kNone, kUnknown };

// One end of a TCP connection: an address as text (IPv4 or IPv6) and a port.
struct TcpEnd {
  std::string address;
  int port = 0;
};

// The TCP socket listening on `local.port` that a connection to `local.address` reaches,
// and its inode.
Asked TcpListener(const TcpEnd& local, ino_t* inode);

}  // namespace testsupport
