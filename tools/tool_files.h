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

// A file's identity: its device and inode.
struct FileId {
  unsigned long long dev = 0, ino = 0;
  bool operator==(const FileId& other) const { return dev == other.dev && ino == other.ino; }
};
// The identity of what `path` names (links followed), or of the open file `fd`; false when
// there is none.
bool IdOf(const std::string& path, FileId* id);
bool IdOf(int fd, FileId* id);

// Whether `a` and `b` name one file: compared as files (device and inode) where both
// exist, as canonical paths otherwise.
bool SameFile(const std::string& a, const std::string& b);

// The files a tool must never take for one it was given: the account sets' files and the
// work database, each with its side files, the server's own files (the login record, the
// configuration file), and whatever lies in its own folders (everything under `.ledgerd`,
// the staging folder and the console's socket among it, and the file-transfer folder).
// Existing files and folders are compared by identity, so that a hard or symbolic link of
// one, or a folder that reaches one by another way, is one of them too.
class CServerFiles {
 public:
  CServerFiles(std::vector<std::string> databases, std::string staging, std::vector<std::string> own_files = {},
               std::vector<std::string> own_folders = {});

  // The server's file that `path` is (as it names it), or "" when it is none of them.
  std::string Clash(const std::string& path) const;
  // The first of `paths` that is a server's file (Clash), or "".
  std::string ClashOfAny(const std::vector<std::string>& paths) const;
  // The server's file or folder that the entry `name` of the open folder `folder` is or
  // would be once made (or that holds the folder), or "".
  std::string ClashAt(int folder, const std::string& name) const;

 private:
  // The own folder that holds the open folder `folder` or is it, or "".
  std::string FolderClash(int folder) const;
  // Clash and ClashAt, `links` links followed on the way.
  std::string ClashOf(const std::string& path, int links) const;
  std::string ClashAt(int folder, const std::string& name, int links) const;

  std::vector<std::string> files_;    // the databases with their side files, and the own files
  std::vector<std::string> folders_;  // the staging folder and the own folders
};

// A file that a tool was given, as its check found it: the folder it lies in, open from the
// check on, and its name there. Whatever becomes of the path meanwhile (a folder of it
// swapped for a link, a link put in the file's place), the tool reaches the folder that it
// checked, and Changed tells it that the path names something else now.
class CCheckedPath {
 public:
  // Opens the folder of `path` (the links of the path as it is given followed); raises
  // std::runtime_error naming it when it cannot be opened.
  explicit CCheckedPath(const std::string& path);
  virtual ~CCheckedPath();
  CCheckedPath(const CCheckedPath&) = delete;
  CCheckedPath& operator=(const CCheckedPath&) = delete;

  const std::string& path() const { return path_; }
  const std::string& name() const { return name_; }
  // The folder as opened and the name in it.
  std::string where() const { return dir_ + "/" + name_; }
  int folder() const { return folder_; }
  // "" while the path's folder is still the folder held; otherwise what changed.
  virtual std::string Changed() const;

 protected:
  // For a subclass that resolves the path first: `shown` is the path as given.
  CCheckedPath(const std::string& path, const std::string& shown);

 private:
  void Open(const std::string& path);

  std::string path_;   // as given
  std::string dir_;    // the folder as opened
  std::string name_;   // the entry in it
  int folder_ = -1;
  FileId folder_id_;
};

// A file that a tool reads (a backup to restore), open from its check on: the file itself,
// its links followed as the path gives them, and the folder it lies in, so that the files
// beside it are looked at there.
class CCheckedFile : public CCheckedPath {
 public:
  // Raises std::runtime_error when there is no such file or it is no regular file.
  explicit CCheckedFile(const std::string& path);
  ~CCheckedFile() override;

  int fd() const { return fd_; }
  const FileId& id() const { return id_; }
  // Also when the path names another file than the one opened at the check.
  std::string Changed() const override;
  // "" while the open file's size and times of change are as its check found them;
  // otherwise what changed.
  std::string Modified() const;

  // Takes a read lease on the open file (F_SETLEASE), held until the object goes: no
  // program may open it for writing meanwhile (one that tries waits for the lease, which
  // the system takes back after its lease-break time, and that is seen: LeaseBroken). The
  // reason when someone holds the file open for writing now ("" otherwise); where the
  // server may not take a lease on the file, "" and leased() stays false.
  std::string HoldReadLease();
  bool leased() const { return leased_; }
  // Whether a program has asked to open the leased file for writing since the lease was
  // taken (the lease is being or was taken back).
  bool LeaseBroken() const;

 private:
  int fd_ = -1;
  FileId id_;
  long long size_ = 0;
  long long mtime_ns_ = 0, ctime_ns_ = 0;
  bool leased_ = false;
};

// What a backup into `target` makes, replaces or deletes: the target and its side files.
std::vector<std::string> BackupFiles(const std::string& target);

// The folder that the tools' staged copies live under, below the application directory;
// only the server's user may enter it.
std::string StagingRoot(const std::string& app_dir);
// Whether `path` is the staging root `root` or lies inside it (both resolved).
bool InStaging(const std::string& root, const std::string& path);
// At start-up: removes what an earlier run of the server left under `root` (a tool killed
// while its copy was staged) and the backups' folders of their copies that it records
// (CPartFolder), creating the folder when missing. The reason when it cannot; what it left
// in place of the latter, and why, in `notes`.
std::string ClearStaging(const std::string& root, std::vector<std::string>* notes = nullptr);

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

// The folder in which a backup writes its copy: a new folder of the server's own (only
// its user may enter it) in the target's folder as its check opened it, so that the copy
// is written on the target's file system and takes the target's name by a rename. A
// record of it under the staging root (when one is given), its path and its identity
// (device and inode), lets the next start remove it when the server was killed meanwhile
// (ClearStaging). Removed with everything in it, and its record, when the object goes.
// Raises std::runtime_error when it cannot be made.
class CPartFolder {
 public:
  static constexpr const char* kPrefix = ".ledgerd-part-";
  // The name of the copy in it; its side files take their suffixes to it.
  static constexpr const char* kCopyName = "backup.mdb";

  CPartFolder(const CCheckedPath& target, const std::string& staging_root);
  ~CPartFolder();
  CPartFolder(const CPartFolder&) = delete;
  CPartFolder& operator=(const CPartFolder&) = delete;

  int fd() const { return fd_; }
  const std::string& name() const { return name_; }
  // As the target's folder was opened, with this folder's name.
  const std::string& path() const { return path_; }

 private:
  // Undoes a construction that fails halfway: the folder and its record.
  void Unmake();

  int parent_;
  int fd_ = -1;
  std::string name_, path_, record_;
};

// The room free for the server's user on the file system of the open folder `folder`, in
// bytes; -1 when it cannot be told.
long long FreeRoom(int folder);

// A path typed at the console or read from a settings row (a GBK text) as the file system
// names it (UTF-8), and back for the console.
std::string FsPath(const std::string& gbk);
std::string ShownPath(const std::string& fs);
