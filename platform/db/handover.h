// A value made on one thread for another to take: the connection that a renewal's thread
// makes for the database whose lost connection it renews (Database::Reconnector), taken by
// the database's own thread (Database::Renew).
#pragma once

#include <mutex>
#include <optional>
#include <utility>

namespace plat::db {

template <class T>
class Handover {
 public:
  // A later value takes the place of one not taken, which goes once the lock is let go
  // (closing a connection may wait on its server).
  void Put(T value) {
    std::optional<T> old;
    {
      std::lock_guard<std::mutex> hold(lock_);
      old = std::exchange(value_, std::move(value));
    }
  }
  std::optional<T> Take() {
    std::lock_guard<std::mutex> hold(lock_);
    return std::exchange(value_, std::nullopt);
  }

 private:
  std::mutex lock_;
  std::optional<T> value_;
};

}  // namespace plat::db
