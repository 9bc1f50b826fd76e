#include "net/upload_folder.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

std::uint64_t CUploadFolder::Counted() const {
  std::uint64_t bytes = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(path_, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code size_ec;
    if (!it->is_regular_file(size_ec) || size_ec) continue;
    if (it->path().filename().string().find(':') != std::string::npos) continue;
    const std::uintmax_t size = it->file_size(size_ec);
    if (!size_ec) bytes += size;
  }
  return bytes;
}

bool CUploadFolder::Take(std::size_t bytes) {
  if (bound_ == 0) return true;
  plat::MutexLock hold(lock_);
  if (!counted_ || files_ + pending_ + bytes > bound_) {
    files_ = Counted();
    counted_ = true;
  }
  if (files_ + pending_ + bytes > bound_) return false;
  pending_ += bytes;
  return true;
}

void CUploadFolder::Cut(std::size_t bytes) {
  if (bound_ == 0) return;
  plat::MutexLock hold(lock_);
  pending_ -= std::min<std::uint64_t>(pending_, bytes);
}

bool CUploadFolder::Place(std::size_t bytes, const std::function<bool(std::size_t& replaced)>& place) {
  plat::MutexLock hold(lock_);
  std::size_t replaced = 0;
  const bool placed = place(replaced);
  if (bound_ == 0) return placed;
  pending_ -= std::min<std::uint64_t>(pending_, bytes);
  if (placed) {
    files_ += bytes;
    files_ -= std::min<std::uint64_t>(files_, replaced);
  }
  return placed;
}
