#include "tools/tool_files.h"

#include <filesystem>
#include <stdexcept>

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

bool SameFile(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  struct stat x {}, y {};
  if (::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0) return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
  return Canonical(a) == Canonical(b);
}

CServerFiles::CServerFiles(std::vector<std::string> databases, std::string staging) : staging_(std::move(staging)) {
  for (const std::string& db : databases) {
    if (db.empty()) continue;
    files_.push_back(db);
    for (const std::string& side : SideFileSuffixes()) files_.push_back(db + side);
  }
}

std::string CServerFiles::Clash(const std::string& path) const {
  if (path.empty()) return std::string();
  for (const std::string& file : files_) {
    if (SameFile(path, file)) return file;
  }
  return InStaging(staging_, path) ? staging_ : std::string();
}

std::string CServerFiles::ClashOfAny(const std::vector<std::string>& paths) const {
  for (const std::string& p : paths) {
    std::string clash = Clash(p);
    if (!clash.empty()) return clash;
  }
  return std::string();
}

std::vector<std::string> BackupFiles(const std::string& target) {
  std::vector<std::string> files;
  for (const std::string& file : {target, target + ".part"}) {
    files.push_back(file);
    for (const std::string& side : SideFileSuffixes()) files.push_back(file + side);
  }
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

std::string ClearStaging(const std::string& root) {
  const fs::path folder(root);
  if (!MakeRoot(root)) return "the folder of the tools' staged copies cannot be made: " + ShownPath(root);
  std::error_code ec;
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

std::string FsPath(const std::string& gbk) { return plat::GbkToUtf8(gbk); }
std::string ShownPath(const std::string& fs) { return plat::Utf8ToGbk(fs); }
