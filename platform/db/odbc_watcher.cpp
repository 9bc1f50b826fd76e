#include "platform/db/odbc_watcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <utility>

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

// This process's socket descriptors with their inodes.
std::vector<std::pair<int, ino_t>> SocketDescriptors() {
  std::vector<std::pair<int, ino_t>> out;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return out;
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == ::dirfd(dir)) continue;
    if (const ino_t inode = SocketInode(std::string("/proc/self/fd/") + entry->d_name); inode != 0) {
      out.emplace_back(static_cast<int>(fd), inode);
    }
  }
  ::closedir(dir);
  return out;
}

// The fields of each line but the first of /proc/self/net/<table>.
std::vector<std::vector<std::string>> NetTable(const char* table) {
  std::vector<std::vector<std::string>> out;
  std::ifstream in(std::string("/proc/self/net/") + table);
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    out.emplace_back();
    for (std::string field; fields >> field;) out.back().push_back(field);
  }
  return out;
}

// The port of an address of /proc/net/tcp ("0100007F:1F90", hexadecimal).
int PortOf(const std::string& address) {
  const size_t colon = address.rfind(':');
  return colon == std::string::npos ? -1 : static_cast<int>(std::strtol(address.c_str() + colon + 1, nullptr, 16));
}

// This process's Unix-domain sockets.
std::vector<std::pair<int, ino_t>> UnixSockets() {
  std::vector<ino_t> unix_inodes;
  for (const auto& fields : NetTable("unix")) {
    if (fields.size() >= 7) unix_inodes.push_back(static_cast<ino_t>(std::strtoull(fields[6].c_str(), nullptr, 10)));
  }
  std::sort(unix_inodes.begin(), unix_inodes.end());
  std::vector<std::pair<int, ino_t>> out;
  for (const auto& socket : SocketDescriptors()) {
    if (std::binary_search(unix_inodes.begin(), unix_inodes.end(), socket.second)) out.push_back(socket);
  }
  return out;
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

}  // namespace

std::vector<ino_t> LocalServerSockets() {
  std::vector<ino_t> out;
  for (const auto& socket : UnixSockets()) out.push_back(socket.second);
  return out;
}

int ConnectionSocket(int client_port, int server_port, const std::vector<ino_t>& before) {
  // The inode of the connection: over TCP the one whose ports it has; over a Unix-domain
  // socket the one socket of this process that is new since `before`.
  ino_t ours = 0;
  int found = 0;
  if (client_port > 0) {
    for (const char* table : {"tcp", "tcp6"}) {
      for (const auto& fields : NetTable(table)) {
        if (fields.size() < 10 || PortOf(fields[1]) != client_port || PortOf(fields[2]) != server_port) continue;
        ours = static_cast<ino_t>(std::strtoull(fields[9].c_str(), nullptr, 10));
        ++found;
      }
    }
  } else {
    for (const auto& socket : UnixSockets()) {
      if (std::find(before.begin(), before.end(), socket.second) != before.end()) continue;
      ours = socket.second;
      ++found;
    }
  }
  // Two candidates: another thread connected meanwhile, and which is ours cannot be told.
  if (found != 1 || ours == 0) return -1;
  for (const auto& socket : SocketDescriptors()) {
    if (socket.second == ours) return Duplicate(socket.first, ours);
  }
  return -1;
}

void EndConnection(int socket) {
  if (socket >= 0) ::shutdown(socket, SHUT_RDWR);
}

}  // namespace plat::db::odbc
