// Files the server keeps to itself: the exclusively held log file, private files and
// folders, and random bytes for generated secrets.
#pragma once

#include <string>

namespace plat {

// A file opened for reading and writing, created when missing, never truncated, readable
// and writable by the owner only (mode 0600, an older file narrowed where it may be), and
// held under an advisory exclusive lock for as long as the object lives, so a second
// process (or a second open in this one) cannot hold it at the same time.
class ExclusiveFile {
 public:
  ExclusiveFile() = default;
  ~ExclusiveFile();
  ExclusiveFile(const ExclusiveFile&) = delete;
  ExclusiveFile& operator=(const ExclusiveFile&) = delete;

  // Opens and locks `path`, then moves to its end. False when the file cannot be opened
  // or another holder has the lock; the object then stays unopened.
  bool Open(const std::string& path);
  bool IsOpen() const { return fd_ >= 0; }
  // Writes `bytes` at the current position (the end) in one write.
  bool Write(const std::string& bytes);

 private:
  int fd_ = -1;
};

// Creates or replaces `path` with `bytes`, readable and writable by the owner only.
// Refuses to follow a symbolic link at `path`.
bool WritePrivateFile(const std::string& path, const std::string& bytes);

// Makes sure `path` is a folder of ours that only we may enter (mode 0700): creates it
// when missing; refuses a symbolic link or a folder owned by someone else.
bool MakePrivateFolder(const std::string& path);

// Creates the folder `path` when missing (ordinary permissions). True when it exists.
bool MakeFolder(const std::string& path);

bool FileExists(const std::string& path);

// Permission bits of `path` (without following a link), or -1 when it does not exist.
int FileMode(const std::string& path);

// `count` bytes from the kernel's random source.
std::string RandomBytes(size_t count);

// `length` characters drawn uniformly from `alphabet` with the kernel's random source.
std::string RandomText(size_t length, const std::string& alphabet);

}  // namespace plat
