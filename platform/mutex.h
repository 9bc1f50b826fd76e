// Locks that Clang's thread-safety analysis follows (platform/thread_annotations.h):
// std::mutex and std::recursive_mutex marked as capabilities, and the objects that hold
// them for a scope. They cost nothing over the standard ones.
#pragma once

#include <cassert>
#include <mutex>

#include "platform/thread_annotations.h"

namespace plat {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }
  // Takes the lock when it is free: true then. A scope that goes on holding it hands it
  // to a MutexLock (std::adopt_lock).
  bool TryLock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }
  // The standard mutex underneath, for MutexLock (and through it a condition variable).
  std::mutex& native() { return mutex_; }

 private:
  std::mutex mutex_;
};

// Re-entrant at run time. The analysis counts no re-entry: a function that holds the lock
// may call one that takes it again, but may not take it twice itself.
class CAPABILITY("mutex") RecursiveMutex {
 public:
  RecursiveMutex() = default;
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }
  // As Mutex::TryLock; a scope hands it to a RecursiveLock (std::adopt_lock).
  bool TryLock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }
  // The standard mutex underneath, for code that the analysis does not follow.
  std::recursive_mutex& native() { return mutex_; }

 private:
  std::recursive_mutex mutex_;
};

// Holds a Mutex from its construction to its end; it may give it back and take it again
// in between. A condition variable waits on native(); its predicate, a lambda, says what
// it reads with REQUIRES.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : hold_(mutex.native()) {}
  // Takes over a lock that the caller holds already (Mutex::TryLock).
  MutexLock(Mutex& mutex, std::adopt_lock_t) REQUIRES(mutex) : hold_(mutex.native(), std::adopt_lock) {}
  ~MutexLock() RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Lock() ACQUIRE() { hold_.lock(); }
  void Unlock() RELEASE() { hold_.unlock(); }
  // The same in a function that is handed this object: the analysis cannot see which
  // mutex a parameter holds, so the function names it (`mutex`, the one held here).
  void Lock(Mutex& mutex) ACQUIRE(mutex) NO_THREAD_SAFETY_ANALYSIS {
    assert(hold_.mutex() == &mutex.native());
    (void)mutex;
    hold_.lock();
  }
  void Unlock(Mutex& mutex) RELEASE(mutex) NO_THREAD_SAFETY_ANALYSIS {
    assert(hold_.mutex() == &mutex.native());
    (void)mutex;
    hold_.unlock();
  }
  std::unique_lock<std::mutex>& native() { return hold_; }

 private:
  std::unique_lock<std::mutex> hold_;
};

// Holds a RecursiveMutex from its construction to its end; it may give it back before.
class SCOPED_CAPABILITY RecursiveLock {
 public:
  explicit RecursiveLock(RecursiveMutex& mutex) ACQUIRE(mutex) : hold_(mutex.native()) {}
  // Takes over a lock that the caller holds already (RecursiveMutex::TryLock).
  RecursiveLock(RecursiveMutex& mutex, std::adopt_lock_t) REQUIRES(mutex) : hold_(mutex.native(), std::adopt_lock) {}
  ~RecursiveLock() RELEASE() {}
  RecursiveLock(const RecursiveLock&) = delete;
  RecursiveLock& operator=(const RecursiveLock&) = delete;

  void Unlock() RELEASE() { hold_.unlock(); }

 private:
  std::unique_lock<std::recursive_mutex> hold_;
};

}  // namespace plat
