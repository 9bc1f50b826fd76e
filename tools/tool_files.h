// The files of the account-set tools: which files are the server's own, so that no tool
// reads, writes or deletes one of them as a file it was given; the folder where the tools
// stage their copies; and the encoding of the paths that the console and the settings
// give them.
#pragma once

#include <memory>
#include <string>
#include <vector>

// The suffixes of the side files that SQLite keeps beside a database file.
const std::vector<std::string>& SideFileSuffixes();

// Whether `a` and `b` name one file: compared as files (device and inode) where both
// exist, as canonical paths otherwise.
bool SameFile(const std::string& a, const std::string& b);

// The files a tool must never take for one it was given: the account sets' files and the
// work database, each with its side files, and whatever lies in the staging folder.
class CServerFiles {
 public:
  CServerFiles(std::vector<std::string> databases, std::string staging);

  // The server's file that `path` is (as it names it), or "" when it is none of them.
  std::string Clash(const std::string& path) const;
  // The first of `paths` that is a server's file (Clash), or "".
  std::string ClashOfAny(const std::vector<std::string>& paths) const;

 private:
  std::vector<std::string> files_;
  std::string staging_;
};

// What a backup into `target` makes, renames or deletes: the target and its side files,
// and the copy beside it that takes the target's name once complete, with its side files.
std::vector<std::string> BackupFiles(const std::string& target);

// The folder that the tools' staged copies live under, below the application directory;
// only the server's user may enter it.
std::string StagingRoot(const std::string& app_dir);
// Whether `path` is the staging root `root` or lies inside it (both resolved).
bool InStaging(const std::string& root, const std::string& path);
// At start-up: removes what an earlier run of the server left under `root` (a tool killed
// while its copy was staged), creating the folder when missing. The reason when it cannot.
std::string ClearStaging(const std::string& root);

// A new folder of its own under the staging root (empty: a folder of the server's user in
// the temporary directory), removed with everything in it when the object goes. Raises
// std::runtime_error when it cannot be made.
class CStagingFolder {
 public:
  explicit CStagingFolder(const std::string& root);
  ~CStagingFolder();
  CStagingFolder(const CStagingFolder&) = delete;
  CStagingFolder& operator=(const CStagingFolder&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A path typed at the console or read from a settings row (a GBK text) as the file system
// names it (UTF-8), and back for the console.
std::string FsPath(const std::string& gbk);
std::string ShownPath(const std::string& fs);
