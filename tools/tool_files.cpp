#include "tools/tool_files.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/text.h"

namespace fs = std::filesystem;

const std::vector<std::string>& SideFileSuffixes() {
  static const std::vector<std::string> suffixes = {"-wal", "-shm", "-journal"};
  return suffixes;
}

namespace {

// The path with `.` and `..` taken out and the links of its existing part followed.
std::string Canonical(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return ec ? fs::path(path).lexically_normal().string() : p.string();
}

// Whether `path` lies inside the folder `folder` (both canonical).
bool Inside(const std::string& path, const std::string& folder) {
  return !folder.empty() && path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

}  // namespace

bool IdOf(const std::string& path, FileId* id) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
  *id = FileId{static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
  return true;
}

bool IdOf(int fd, FileId* id) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return false;
  *id = FileId{static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
  return true;
}

namespace {

FileId IdOfStat(const struct stat& st) {
  return FileId{static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
}

// The folder that `path` lies in, and its name there.
void Split(const std::string& path, std::string* dir, std::string* name) {
  const fs::path p(path);
  *name = p.filename().string();
  *dir = p.has_parent_path() ? p.parent_path().string() : std::string(".");
  if (dir->empty()) *dir = "/";
}

std::string Errno() { return std::strerror(errno); }

}  // namespace

bool SameFile(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  FileId x, y;
  if (IdOf(a, &x) && IdOf(b, &y)) return x == y;
  return Canonical(a) == Canonical(b);
}

CServerFiles::CServerFiles(std::vector<std::string> databases, std::string staging, std::vector<std::string> own_files,
                           std::vector<std::string> own_folders) {
  for (const std::string& db : databases) {
    if (db.empty()) continue;
    files_.push_back(db);
    for (const std::string& side : SideFileSuffixes()) files_.push_back(db + side);
  }
  for (std::string& f : own_files) {
    if (!f.empty()) files_.push_back(std::move(f));
  }
  for (std::string& f : own_folders) {
    if (!f.empty()) folders_.push_back(std::move(f));
  }
  if (!staging.empty()) folders_.push_back(std::move(staging));
}

std::string CServerFiles::Clash(const std::string& path) const { return ClashOf(path, 0); }

std::string CServerFiles::ClashOf(const std::string& path, int links) const {
  if (path.empty()) return std::string();
  std::string dir, name;
  Split(path, &dir, &name);
  const int folder = name.empty() || name == "." || name == ".."
                         ? -1
                         : ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    std::string clash = ClashAt(folder, name, links);
    ::close(folder);
    return clash;
  }
  // No folder to look in: by the names alone.
  for (const std::string& file : files_) {
    if (SameFile(path, file)) return file;
  }
  const std::string p = Canonical(path);
  for (const std::string& f : folders_) {
    const std::string folder_path = Canonical(f);
    if (p == folder_path || Inside(p, folder_path)) return f;
  }
  return std::string();
}

std::string CServerFiles::ClashOfAny(const std::vector<std::string>& paths) const {
  for (const std::string& p : paths) {
    std::string clash = Clash(p);
    if (!clash.empty()) return clash;
  }
  return std::string();
}

std::string CServerFiles::FolderClash(int folder) const {
  std::vector<std::pair<FileId, std::string>> own;
  for (const std::string& f : folders_) {
    FileId id;
    if (IdOf(f, &id)) own.emplace_back(id, f);
  }
  if (own.empty()) return std::string();
  // From the folder up to the root, each folder by its identity.
  int at = ::dup(folder);
  for (int depth = 0; at >= 0 && depth < 4096; ++depth) {
    struct stat st {};
    if (::fstat(at, &st) != 0) break;
    const FileId id = IdOfStat(st);
    for (const auto& [own_id, path] : own) {
      if (own_id == id) {
        ::close(at);
        return path;
      }
    }
    const int up = ::openat(at, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat up_st {};
    const bool root = up < 0 || ::fstat(up, &up_st) != 0 || IdOfStat(up_st) == id;
    ::close(at);
    at = up;
    if (root) break;
  }
  if (at >= 0) ::close(at);
  return std::string();
}

std::string CServerFiles::ClashAt(int folder, const std::string& name) const { return ClashAt(folder, name, 0); }

std::string CServerFiles::ClashAt(int folder, const std::string& name, int links) const {
  if (std::string clash = FolderClash(folder); !clash.empty()) return clash;
  if (name.empty() || name == "." || name == "..") return std::string();
  struct stat entry {};
  if (::fstatat(folder, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(entry.st_mode)) {
    // A link: what it leads to, by its own path (a link to a file not made yet, or into
    // one of the own folders, included), as far as the system follows links.
    if (links >= 40) return std::string();
    char target[4096];
    const ssize_t n = ::readlinkat(folder, name.c_str(), target, sizeof target - 1);
    if (n <= 0) return std::string();
    std::string to(target, static_cast<size_t>(n));
    if (to.front() != '/') {
      char here[4096];
      const std::string self = "/proc/self/fd/" + std::to_string(folder);
      const ssize_t m = ::readlink(self.c_str(), here, sizeof here - 1);
      if (m <= 0) return std::string();
      to = std::string(here, static_cast<size_t>(m)) + "/" + to;
    }
    return ClashOf(to, links + 1);
  }
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, 0) == 0) {
    const FileId id = IdOfStat(st);
    for (const std::string& file : files_) {
      FileId other;
      if (IdOf(file, &other) && other == id) return file;
    }
    for (const std::string& f : folders_) {
      FileId other;
      if (IdOf(f, &other) && other == id) return f;
    }
    return std::string();
  }
  // Not there yet: a server's file or folder of that name in this folder.
  struct stat here {};
  if (::fstat(folder, &here) != 0) return std::string();
  const FileId folder_id = IdOfStat(here);
  auto named = [&](const std::string& path) {
    std::string dir, file_name;
    Split(path, &dir, &file_name);
    FileId dir_id;
    return file_name == name && IdOf(dir, &dir_id) && dir_id == folder_id;
  };
  for (const std::string& file : files_) {
    if (named(file)) return file;
  }
  for (const std::string& f : folders_) {
    if (named(f)) return f;
  }
  return std::string();
}

CCheckedPath::CCheckedPath(const std::string& path) : path_(path) { Open(path); }

CCheckedPath::CCheckedPath(const std::string& path, const std::string& shown) : path_(shown) { Open(path); }

void CCheckedPath::Open(const std::string& path) {
  Split(path, &dir_, &name_);
  if (name_.empty() || name_ == "." || name_ == "..") throw std::runtime_error("no file is named: " + ShownPath(path));
  folder_ = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_ < 0) throw std::runtime_error("the folder " + ShownPath(dir_) + " cannot be opened: " + Errno());
  struct stat st {};
  if (::fstat(folder_, &st) != 0) {
    const std::string why = Errno();
    ::close(folder_);
    folder_ = -1;
    throw std::runtime_error("the folder " + ShownPath(dir_) + " cannot be read: " + why);
  }
  folder_id_ = IdOfStat(st);
}

CCheckedPath::~CCheckedPath() {
  if (folder_ >= 0) ::close(folder_);
}

std::string CCheckedPath::Changed() const {
  FileId now;
  if (IdOf(dir_, &now) && now == folder_id_) return std::string();
  return "the folder " + ShownPath(dir_) + " is no longer the folder that was checked (it was replaced or moved since): " +
         ShownPath(path_);
}

namespace {

// The file that `path` names, its links followed; the path itself when it names none.
std::string Resolved(const std::string& path) {
  std::error_code ec;
  const fs::path p = fs::canonical(path, ec);
  return ec ? path : p.string();
}

}  // namespace

CCheckedFile::CCheckedFile(const std::string& path) : CCheckedPath(Resolved(path), path) {
  fd_ = ::openat(folder(), name().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    throw std::runtime_error("no such file: " + ShownPath(path));
  }
  id_ = IdOfStat(st);
  size_ = static_cast<long long>(st.st_size);
  mtime_ns_ = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  ctime_ns_ = static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
}

CCheckedFile::~CCheckedFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::string CCheckedFile::Modified() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return "the file " + ShownPath(path()) + " cannot be read: " + Errno();
  const long long mtime = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  const long long ctime = static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
  if (IdOfStat(st) == id_ && static_cast<long long>(st.st_size) == size_ && mtime == mtime_ns_ && ctime == ctime_ns_) {
    return std::string();
  }
  return "the file " + ShownPath(path()) + " was changed since it was checked";
}

namespace {

// The signal that tells a lease's holder that a program would open its file for writing
// ends the process unless it is handled: it is taken (the holder looks at its lease when
// it has read the file) where nothing else handles it.
void TakeLeaseSignal() {
  static const bool taken = [] {
    struct sigaction now {};
    if (::sigaction(SIGIO, nullptr, &now) != 0) return false;
    if (now.sa_handler != SIG_DFL || (now.sa_flags & SA_SIGINFO) != 0) return true;
    struct sigaction quiet {};
    quiet.sa_handler = [](int) {};
    quiet.sa_flags = SA_RESTART;
    sigemptyset(&quiet.sa_mask);
    return ::sigaction(SIGIO, &quiet, nullptr) == 0;
  }();
  (void)taken;
}

}  // namespace

std::string CCheckedFile::HoldReadLease() {
  if (leased_) return std::string();
  TakeLeaseSignal();
  if (::fcntl(fd_, F_SETLEASE, F_RDLCK) == 0) {
    leased_ = true;
    return std::string();
  }
  if (errno == EAGAIN || errno == EBUSY) {
    return "another program holds the file " + ShownPath(path()) + " open for writing";
  }
  return std::string();  // no lease here: the tool compares what it reads instead
}

bool CCheckedFile::LeaseBroken() const { return leased_ && ::fcntl(fd_, F_GETLEASE) != F_RDLCK; }

std::string CCheckedFile::Changed() const {
  if (std::string why = CCheckedPath::Changed(); !why.empty()) return why;
  FileId now;
  if (IdOf(path(), &now) && now == id_) return std::string();
  return "the file " + ShownPath(path()) + " is no longer the file that was checked (it was replaced or moved since)";
}

std::vector<std::string> BackupFiles(const std::string& target) {
  std::vector<std::string> files{target};
  for (const std::string& side : SideFileSuffixes()) files.push_back(target + side);
  return files;
}

bool InStaging(const std::string& root, const std::string& path) {
  if (root.empty() || path.empty()) return false;
  const std::string folder = Canonical(root), p = Canonical(path);
  return p == folder || Inside(p, folder);
}

std::string StagingRoot(const std::string& app_dir) { return app_dir + "/.ledgerd/staging"; }

namespace {

// The staging root made when missing (its parent too), only the server's user entering it.
bool MakeRoot(const std::string& root) {
  std::error_code ec;
  fs::create_directories(fs::path(root).parent_path(), ec);
  return plat::MakePrivateFolder(root);
}

}  // namespace

namespace {

constexpr const char* kPartRecord = "part-";
// The first word of a record that names its folder's identity beside its path.
constexpr const char* kPartRecordHead = "part-folder";

// What lies in a backup's folder of its copy: the copy and its side files.
std::vector<std::string> CopyNames() { return BackupFiles(CPartFolder::kCopyName); }

// Removes the folder of a backup's copy that `record` names, where it is still the folder
// the backup made: opened by its name in its parent without following a link, it must be
// the folder of the identity recorded (device and inode). Only the copy's own names are
// removed in it, then the folder itself, which stays where anything else lies in it. What
// is left in place for another reason than that it is gone is told in `notes`.
void RemoveRecordedPart(const fs::path& record, std::vector<std::string>* notes) {
  auto note = [notes](const std::string& line) {
    if (notes != nullptr) notes->push_back(line);
  };
  // The whole record, less the line's end it was written with: a folder's name may hold a
  // line's end itself.
  std::ifstream in(record, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.empty() || text.back() != '\n') return;
  text.pop_back();
  const std::string head = std::string(kPartRecordHead) + " ";
  if (text.rfind(head, 0) != 0) {
    // A record by the path alone (an earlier release's): whatever lies there now cannot be
    // told from the folder it made, so it stays.
    struct stat st {};
    if (!text.empty() && ::lstat(text.c_str(), &st) == 0) {
      note("a backup's folder of its copy that an earlier run of the server left is kept, as its record names it by "
           "its path only (remove it by hand once it is known to be that folder): " + ShownPath(text));
    }
    return;
  }
  const size_t line = text.find('\n');
  if (line == std::string::npos) return;
  unsigned long long dev = 0, ino = 0;
  char tail = 0;
  if (std::sscanf(text.substr(head.size(), line - head.size()).c_str(), "%llu %llu%c", &dev, &ino, &tail) != 2) return;
  const std::string path = text.substr(line + 1);
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return;
  const std::string parent = slash == 0 ? "/" : path.substr(0, slash), name = path.substr(slash + 1);
  if (name.rfind(CPartFolder::kPrefix, 0) != 0) return;
  const int up = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (up < 0) return;
  const auto same = [dev, ino](const struct stat& st) {
    return S_ISDIR(st.st_mode) && static_cast<unsigned long long>(st.st_dev) == dev &&
           static_cast<unsigned long long>(st.st_ino) == ino && st.st_uid == ::geteuid();
  };
  const int fd = ::openat(up, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !same(st)) {
    if (fd >= 0 || errno != ENOENT) {
      note("a backup's folder of its copy is not where its record names it (something else lies there, which "
           "stays): " + ShownPath(path));
    }
    if (fd >= 0) ::close(fd);
    ::close(up);
    return;
  }
  for (const std::string& own : CopyNames()) ::unlinkat(fd, own.c_str(), 0);
  ::close(fd);
  // The name still that folder's; a folder that holds anything more is not removed.
  struct stat now {};
  if (::fstatat(up, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && same(now) &&
      ::unlinkat(up, name.c_str(), AT_REMOVEDIR) != 0) {
    note("a backup's folder of its copy holds other files than the copy's, and stays: " + ShownPath(path));
  }
  ::close(up);
}

}  // namespace

std::string ClearStaging(const std::string& root, std::vector<std::string>* notes) {
  const fs::path folder(root);
  if (!MakeRoot(root)) return "the folder of the tools' staged copies cannot be made: " + ShownPath(root);
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().rfind(kPartRecord, 0) == 0 && it->is_regular_file()) {
      RemoveRecordedPart(it->path(), notes);
    }
  }
  ec.clear();
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code gone;
    fs::remove_all(it->path(), gone);
    if (gone) return "a staged copy left by an earlier run cannot be removed: " + ShownPath(it->path().string());
  }
  if (ec) return "the folder of the tools' staged copies cannot be read: " + ShownPath(root);
  return std::string();
}

CStagingFolder::CStagingFolder(const std::string& given) {
  const std::string root =
      given.empty() ? fs::temp_directory_path().string() + "/ledger-staging-" + std::to_string(::geteuid()) : given;
  if (!MakeRoot(root)) {
    throw std::runtime_error("the folder of the tools' staged copies cannot be made: " + ShownPath(root));
  }
  std::string name = root + "/copy-XXXXXX";
  if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("cannot create a folder for a staged copy in " + ShownPath(root));
  path_ = name;
}

CStagingFolder::~CStagingFolder() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

CPartFolder::CPartFolder(const CCheckedPath& target, const std::string& staging_root) : parent_(target.folder()) {
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  // The held folder where it lies now, as a whole path (the record is read by a later run).
  std::string dir = target.where().substr(0, target.where().size() - target.name().size());
  {
    char here[4096];
    const std::string self = "/proc/self/fd/" + std::to_string(parent_);
    const ssize_t n = ::readlink(self.c_str(), here, sizeof here - 1);
    if (n > 0 && here[0] == '/') dir = std::string(here, static_cast<size_t>(n)) + (here[n - 1] == '/' ? "" : "/");
  }
  for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
    const std::string name = kPrefix + plat::RandomText(10, alphabet);
    if (::mkdirat(parent_, name.c_str(), 0700) != 0) {
      const int saved = errno;
      if (saved == EEXIST) continue;
      throw std::runtime_error("cannot create a folder for the backup's copy in " + ShownPath(dir) + ": " +
                               std::strerror(saved));
    }
    fd_ = ::openat(parent_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    name_ = name;
    path_ = dir + name;
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
      const std::string why = Errno();
      Unmake();
      throw std::runtime_error("the folder for the backup's copy cannot be opened: " + why);
    }
    // Noted, with its identity, before anything is written in it: a start after a kill
    // removes the folder of that identity only (ClearStaging).
    if (!staging_root.empty()) {
      if (!MakeRoot(staging_root)) {
        Unmake();
        throw std::runtime_error("the folder of the tools' staged copies cannot be made: " + ShownPath(staging_root));
      }
      record_ = staging_root + "/" + kPartRecord + plat::RandomText(10, alphabet);
      std::ofstream out(record_, std::ios::trunc | std::ios::binary);
      out << kPartRecordHead << ' ' << static_cast<unsigned long long>(st.st_dev) << ' '
          << static_cast<unsigned long long>(st.st_ino) << '\n'
          << dir << name << '\n';
      out.flush();
      if (!out) {
        Unmake();
        throw std::runtime_error("the backup cannot note its copy's folder in " + ShownPath(staging_root));
      }
    }
  }
  if (fd_ < 0) throw std::runtime_error("cannot create a folder for the backup's copy in " + ShownPath(dir));
}

void CPartFolder::Unmake() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  ::unlinkat(parent_, name_.c_str(), AT_REMOVEDIR);
  if (!record_.empty()) {
    std::error_code ec;
    fs::remove(record_, ec);
  }
  record_.clear();
}

CPartFolder::~CPartFolder() {
  // What lies in it is the copy and its journal, none of them a folder.
  if (fd_ >= 0) {
    std::error_code ec;
    for (fs::directory_iterator it(fs::path("/proc/self/fd") / std::to_string(fd_), ec), end; !ec && it != end;
         it.increment(ec)) {
      ::unlinkat(fd_, it->path().filename().c_str(), 0);
    }
    ::close(fd_);
    ::unlinkat(parent_, name_.c_str(), AT_REMOVEDIR);
  }
  if (!record_.empty()) {
    std::error_code ec;
    fs::remove(record_, ec);
  }
}

long long FreeRoom(int folder) {
  struct statvfs st {};
  if (::fstatvfs(folder, &st) != 0) return -1;
  return static_cast<long long>(st.f_bavail) * static_cast<long long>(st.f_frsize);
}

std::string FsPath(const std::string& gbk) { return plat::GbkToUtf8(gbk); }
std::string ShownPath(const std::string& fs) { return plat::Utf8ToGbk(fs); }
