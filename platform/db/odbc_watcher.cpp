#include "platform/db/odbc_watcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "platform/sock_diag.h"

namespace plat::db::odbc {

std::shared_ptr<SourceWatcher> SourceWatcher::Of(const std::string& connect) {
  static std::mutex lock;
  static std::unordered_map<std::string, std::weak_ptr<SourceWatcher>> known;
  std::lock_guard<std::mutex> hold(lock);
  std::weak_ptr<SourceWatcher>& slot = known[connect];
  std::shared_ptr<SourceWatcher> watcher = slot.lock();
  if (!watcher) {
    watcher = std::make_shared<SourceWatcher>();
    slot = watcher;
  }
  return watcher;
}

SourceWatcher::SourceWatcher() : thread_([this] { Run(); }) {}
// Once every connection has been removed, no look runs: the thread ends at once.
SourceWatcher::~SourceWatcher() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void SourceWatcher::Add(Watched* watched) {
  std::lock_guard<std::mutex> hold(lock_);
  watched_.push_back(watched);
  changed_.notify_all();
}
// Once it returns, `watched` is looked at no more: it waits for a look at it that runs.
void SourceWatcher::Remove(Watched* watched) {
  std::unique_lock<std::mutex> hold(lock_);
  watched_.erase(std::remove(watched_.begin(), watched_.end(), watched), watched_.end());
  looked_.wait(hold, [&] { return looking_ != watched; });
}

void SourceWatcher::Run() {
  std::unique_lock<std::mutex> hold(lock_);
  while (!stopping_) {
    if (watched_.empty()) {
      changed_.wait(hold);
      continue;
    }
    const auto next = std::chrono::steady_clock::now() + kPeriod;
    if (changed_.wait_until(hold, next, [&] { return stopping_ || watched_.empty(); })) continue;
    // Each look without the lock: a cancel waits for the database server, and meanwhile
    // the other connections come and go.
    const auto now = std::chrono::steady_clock::now();
    const std::vector<Watched*> round = watched_;
    for (Watched* watched : round) {
      if (stopping_) break;
      if (std::find(watched_.begin(), watched_.end(), watched) == watched_.end()) continue;
      looking_ = watched;
      hold.unlock();
      watched->Look(now);
      hold.lock();
      looking_ = nullptr;
      looked_.notify_all();
    }
  }
}

namespace {

using plat::sockdiag::Asked;
using plat::sockdiag::UnixSocket;

// The inode of the socket that the link /proc/self/fd/<name> names ("socket:[N]"); 0 for
// anything else. Only the link is read: nothing is called on another thread's descriptor,
// which may close or change meanwhile.
ino_t SocketInode(const std::string& link) {
  char target[64];
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return 0;
  target[n] = '\0';
  if (std::strncmp(target, "socket:[", 8) != 0) return 0;
  return static_cast<ino_t>(std::strtoull(target + 8, nullptr, 10));
}

// This process's socket descriptors with their inodes; false when the folder of its
// descriptors cannot be read whole.
bool SocketDescriptors(std::vector<std::pair<int, ino_t>>* out) {
  out->clear();
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return false;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == ::dirfd(dir)) continue;
    if (const ino_t inode = SocketInode(std::string("/proc/self/fd/") + entry->d_name); inode != 0) {
      out->emplace_back(static_cast<int>(fd), inode);
    }
  }
  const bool whole = errno == 0;
  ::closedir(dir);
  return whole;
}

// What a socket of the process is to the look for a connect's own.
enum class Kind {
  kPostgres,  // the connected end of a connection to a PostgreSQL server's Unix-domain socket
  kNotYet,    // a Unix-domain socket bound to no name and not connected yet
  kOther,     // anything else, which never becomes the first
  kUnknown,   // the kernel could not be asked
};

// What socket `inode` is. The connected end of a connection to a PostgreSQL server is bound
// to no name, and its peer is an end that the server's listening socket accepted, which
// carries that socket's name (".../.s.PGSQL.<port>").
Kind KindOf(ino_t inode) {
  std::string name;
  ino_t peer = 0;
  switch (UnixSocket(inode, &name, &peer)) {
    case Asked::kFound:
      break;
    case Asked::kNone:
      return Kind::kOther;
    case Asked::kUnknown:
      return Kind::kUnknown;
  }
  if (!name.empty()) return Kind::kOther;
  if (peer == 0) return Kind::kNotYet;
  ino_t peers_peer = 0;
  switch (UnixSocket(peer, &name, &peers_peer)) {
    case Asked::kFound:
      break;
    case Asked::kNone:
      return Kind::kOther;  // its peer has gone: a connection that has ended
    case Asked::kUnknown:
      return Kind::kUnknown;
  }
  return name.find("/.s.PGSQL.") != std::string::npos ? Kind::kPostgres : Kind::kOther;
}

// A duplicate of descriptor `fd` if it still is socket `inode`, else -1. The descriptor is
// the driver's, made on this thread by the connect just before.
int Duplicate(int fd, ino_t inode) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return -1;
  struct stat st;
  if (::fstat(copy, &st) != 0 || st.st_ino != inode) {
    ::close(copy);
    return -1;
  }
  return copy;
}

// The process's turn among the connects that may go over a Unix-domain socket.
struct Turn {
  std::mutex lock;
  std::condition_variable free;
  bool taken = false;
};

// Never destroyed: a connect may still run on another thread while the process exits.
Turn& ConnectTurn() {
  static Turn* const turn = new Turn;
  return *turn;
}

// How often a turn's thread looks for the connect's socket, and how long a turn may last:
// a connect whose socket is not seen by then (its server has not taken it, or is out of
// the kernel's sight) gives the turn up and finds no socket of its own.
constexpr std::chrono::milliseconds kTurnLook{1};
constexpr std::chrono::seconds kTurnLimit{5};

}  // namespace

ConnectWindow::ConnectWindow(ConnectWay way) : way_(way) {
  if (way_.local) {
    Turn& turn = ConnectTurn();
    std::unique_lock<std::mutex> hold(turn.lock);
    turn.free.wait(hold, [&] { return !turn.taken; });
    turn.taken = true;
    turn_ = true;
  }
  // A connect over TCP is told by its ends: it needs no look at the sockets before it.
  if (!turn_) return;
  try {
    std::vector<std::pair<int, ino_t>> descriptors;
    before_whole_ = SocketDescriptors(&descriptors);
    for (const auto& socket : descriptors) before_.push_back(socket.second);
    std::sort(before_.begin(), before_.end());
    watcher_ = std::thread([this] { Watch(); });
  } catch (const std::system_error&) {
    // No thread to spare: the turn lasts until the connect returns.
  } catch (...) {
    EndTurn();
    throw;
  }
}

ConnectWindow::~ConnectWindow() { Connected(); }

void ConnectWindow::Watch() {
  const auto limit = std::chrono::steady_clock::now() + kTurnLimit;
  std::vector<ino_t> asked;
  std::unique_lock<std::mutex> hold(lock_);
  while (!done_) {
    if (std::chrono::steady_clock::now() >= limit) {
      expired_ = true;
      EndTurn();
      return;
    }
    // A connect to several servers makes a socket for each it tries: its turn lasts until
    // it returns (or runs out), so that none of them is made in another connect's turn.
    if (before_whole_ && way_.one_server) {
      hold.unlock();
      std::vector<ino_t> made;
      const bool told = NewClientSockets(&made, &asked);
      hold.lock();
      if (told && !made.empty()) {
        seen_ = std::move(made);
        EndTurn();
        return;
      }
    }
    connected_.wait_for(hold, kTurnLook, [this] { return done_; });
  }
}

void ConnectWindow::Connected() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    done_ = true;
  }
  connected_.notify_all();
  if (watcher_.joinable()) watcher_.join();
  if (!turn_) return;
  // The driver made its socket and returned before the turn's thread saw it.
  std::vector<ino_t> made;
  const bool told = before_whole_ && way_.one_server && NewClientSockets(&made, nullptr);
  std::lock_guard<std::mutex> hold(lock_);
  if (told) seen_ = std::move(made);
  EndTurn();
}

void ConnectWindow::EndTurn() {
  if (!turn_.exchange(false)) return;
  Turn& turn = ConnectTurn();
  {
    std::lock_guard<std::mutex> hold(turn.lock);
    turn.taken = false;
  }
  turn.free.notify_all();
}

bool ConnectWindow::NewClientSockets(std::vector<ino_t>* out, std::vector<ino_t>* asked) const {
  out->clear();
  std::vector<std::pair<int, ino_t>> descriptors;
  if (!SocketDescriptors(&descriptors)) return false;
  for (const auto& socket : descriptors) {
    const ino_t inode = socket.second;
    if (std::binary_search(before_.begin(), before_.end(), inode)) continue;
    if (std::find(out->begin(), out->end(), inode) != out->end()) continue;
    if (asked != nullptr && std::find(asked->begin(), asked->end(), inode) != asked->end()) continue;
    switch (KindOf(inode)) {
      case Kind::kPostgres:
        out->push_back(inode);
        break;
      case Kind::kNotYet:
        break;
      case Kind::kOther:
        if (asked != nullptr) asked->push_back(inode);
        break;
      case Kind::kUnknown:
        return false;
    }
  }
  return true;
}

int ConnectWindow::Socket(const Endpoint& client, const Endpoint& server) {
  ino_t ours = 0;
  if (client.port > 0) {
    if (plat::sockdiag::TcpConnection(client, server, &ours) != Asked::kFound) ours = 0;
  } else if (way_.local) {
    // The one connection to a PostgreSQL server's socket that appeared during the turn,
    // while no other connect made one, if it is still open. Without a turn (the text named
    // a server over TCP), or with a turn that ran out, none is taken: another connect's
    // socket may be the only new one when this one's is out of the kernel's sight.
    std::vector<ino_t> now;
    if (NewClientSockets(&now, nullptr)) {
      std::lock_guard<std::mutex> hold(lock_);
      if (!expired_ && seen_.size() == 1 && std::find(now.begin(), now.end(), seen_.front()) != now.end()) {
        ours = seen_.front();
      }
    }
  }
  if (ours == 0) return -1;
  std::vector<std::pair<int, ino_t>> descriptors;
  SocketDescriptors(&descriptors);
  for (const auto& socket : descriptors) {
    if (socket.second == ours) return Duplicate(socket.first, ours);
  }
  return -1;
}

void EndConnection(int socket) {
  if (socket >= 0) ::shutdown(socket, SHUT_RDWR);
}

}  // namespace plat::db::odbc
