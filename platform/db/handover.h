// A value made on one thread for another to take: the connection that a renewal's thread
// makes for the database whose lost connection it renews (Database::Reconnector), taken by
// the database's own thread (Database::Renew).
#pragma once

#include <optional>
#include <utility>

#include "platform/mutex.h"

namespace plat::db {

template <class T>
class Handover {
 public:
  // A later value takes the place of one not taken, which goes once the lock is let go
  // (closing a connection may wait on its server).
  void Put(T value) EXCLUDES(lock_) {
    std::optional<T> old;
    {
      MutexLock hold(lock_);
      old = std::exchange(value_, std::move(value));
    }
  }
  std::optional<T> Take() EXCLUDES(lock_) {
    MutexLock hold(lock_);
    return std::exchange(value_, std::nullopt);
  }

 private:
  Mutex lock_;
  std::optional<T> value_ GUARDED_BY(lock_);
};

}  // namespace plat::db
