#include "platform/db/odbc_watcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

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

// The port of an internet socket address; 0 for any other.
int PortOf(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return 0;
}

// Whether `address` is a PostgreSQL server's Unix-domain socket (".s.PGSQL.<port>").
bool IsServerPath(const sockaddr_storage& address, socklen_t length) {
  if (address.ss_family != AF_UNIX || length <= offsetof(sockaddr_un, sun_path)) return false;
  const auto& un = reinterpret_cast<const sockaddr_un&>(address);
  const std::string path(un.sun_path, strnlen(un.sun_path, length - offsetof(sockaddr_un, sun_path)));
  return path.find("/.s.PGSQL.") != std::string::npos || path.rfind(".s.PGSQL.", 0) == 0;
}

// What Sockets finds of one descriptor.
struct Found {
  int fd;
  ino_t inode;
  int local_port, peer_port;  // internet sockets
  bool to_server_path;        // Unix-domain sockets
};

// The open sockets of this process. Other threads' descriptors may close meanwhile: what
// is read of them is used only to tell them apart.
std::vector<Found> Sockets() {
  std::vector<Found> out;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return out;
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == ::dirfd(dir)) continue;
    struct stat st;
    if (::fstat(static_cast<int>(fd), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    sockaddr_storage local{}, peer{};
    socklen_t local_length = sizeof local, peer_length = sizeof peer;
    if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &local_length) != 0 ||
        ::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0) {
      continue;
    }
    out.push_back(Found{static_cast<int>(fd), st.st_ino, PortOf(local), PortOf(peer), IsServerPath(peer, peer_length)});
  }
  ::closedir(dir);
  return out;
}

// A duplicate of `found`'s descriptor if it still is that socket, else -1.
int Duplicate(const Found& found) {
  const int copy = ::fcntl(found.fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return -1;
  struct stat st;
  if (::fstat(copy, &st) != 0 || st.st_ino != found.inode) {
    ::close(copy);
    return -1;
  }
  return copy;
}

}  // namespace

std::vector<ino_t> LocalServerSockets() {
  std::vector<ino_t> out;
  for (const Found& f : Sockets()) {
    if (f.to_server_path) out.push_back(f.inode);
  }
  return out;
}

int ConnectionSocket(int client_port, int server_port, const std::vector<ino_t>& before) {
  const std::vector<Found> sockets = Sockets();
  const Found* ours = nullptr;
  for (const Found& f : sockets) {
    const bool match = client_port > 0 ? f.local_port == client_port && f.peer_port == server_port
                                       : f.to_server_path && std::find(before.begin(), before.end(), f.inode) == before.end();
    if (!match) continue;
    // Two new sockets to a server: another thread connected meanwhile, and which is ours
    // cannot be told.
    if (ours != nullptr) return -1;
    ours = &f;
  }
  return ours == nullptr ? -1 : Duplicate(*ours);
}

void EndConnection(int socket) {
  if (socket >= 0) ::shutdown(socket, SHUT_RDWR);
}

}  // namespace plat::db::odbc
