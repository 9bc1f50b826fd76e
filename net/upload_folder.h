// The bytes that the file folder holds and that the uploads under way are about to add,
// so that the folder stays within its bound (CNetSettings::maxFolderBytes) whatever the
// clients upload, one after the other or at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/mutex.h"

class CUploadFolder {
 public:
  // `path`: the folder; `bound` its bytes in all (0: no bound).
  CUploadFolder(std::string path, std::size_t bound) : path_(std::move(path)), bound_(bound) {}

  // An upload is about to write `bytes` more: false, and nothing taken, when the folder
  // would then pass its bound. The folder is counted again when the count says it would,
  // so that files removed meanwhile by others leave their room. Any thread.
  bool Take(std::size_t bytes) EXCLUDES(lock_);
  // An upload of `bytes` taken was cut: its file has gone.
  void Cut(std::size_t bytes) EXCLUDES(lock_);
  // Puts an upload of `bytes` taken under its name: `place` does it, saying whether it did
  // and the bytes of the regular file it took the place of, while the folder's lock is held,
  // so that uploads that end together each count the file they displaced alone. What the
  // upload took is given back when `place` fails. Returns what `place` did.
  bool Place(std::size_t bytes, const std::function<bool(std::size_t& replaced)>& place) EXCLUDES(lock_);
  std::size_t bound() const { return bound_; }

 private:
  // The regular files of the folder, in bytes; the uploads' own files (a name with ":",
  // which names no file of a client) are counted by what they took.
  std::uint64_t Counted() const;

  const std::string path_;
  const std::size_t bound_;
  plat::Mutex lock_;
  bool counted_ GUARDED_BY(lock_) = false;
  std::uint64_t files_ GUARDED_BY(lock_) = 0;    // the folder's files
  std::uint64_t pending_ GUARDED_BY(lock_) = 0;  // what the uploads under way took
};
