// What the kernel's socket diagnostics (sock_diag over netlink) say of one socket, asked by
// what identifies it. The tables of /proc/net list every socket of the network namespace
// and are read a page at a time: on a busy host a socket may be missed or seen twice there,
// and each page's read walks the table from its start.
#pragma once

#include <sys/types.h>

#include <string>

namespace plat::sockdiag {

// kFound: the kernel has the socket; kNone: it says there is no such socket (also where it
// has no diagnostics for the family); kUnknown: it could not be asked, or failed otherwise.
enum class Asked { kFound, kNone, kUnknown };

// One end of a TCP connection: an address as text (IPv4 or IPv6) and a port.
struct TcpEnd {
  std::string address;
  int port = 0;
};

// The established TCP connection whose own end is `local` and whose peer is `remote`, and
// its socket's inode. The kernel's lookup falls back to a listening socket of the port:
// only a connection with exactly these ends is kFound.
Asked TcpConnection(const TcpEnd& local, const TcpEnd& remote, ino_t* inode);

// The TCP socket listening on `local.port` that a connection to `local.address` reaches,
// and its inode.
Asked TcpListener(const TcpEnd& local, ino_t* inode);

// Unix-domain socket `inode`: its name (the bound path, empty for none; an abstract name
// begins with a zero byte) and its peer's inode (0: not connected).
Asked UnixSocket(ino_t inode, std::string* name, ino_t* peer);

}  // namespace plat::sockdiag
