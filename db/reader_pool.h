// The reader threads of one account set: each thread owns a read-only connection to the
// account set's database and runs, one after the other, the jobs handed to the pool. The
// requests that only read are served here beside the main thread, which keeps every write.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CDbGateway;

class CReaderPool {
 public:
  // A job gets the gateway of the thread that runs it; it must not throw.
  using Job = std::function<void(CDbGateway& reader)>;

  // Opens `threads` (at least 1) read-only connections of the gateway's database, asking
  // `may_open` before each (false refuses it, as tests make an open fail), and starts one
  // thread on each. Raises DbError, with no thread started, when one cannot be opened.
  CReaderPool(const CDbGateway& gateway, unsigned threads, const std::function<bool()>& may_open = nullptr);
  // Runs the jobs already submitted, then ends the threads.
  ~CReaderPool();
  CReaderPool(const CReaderPool&) = delete;
  CReaderPool& operator=(const CReaderPool&) = delete;

  // Runs `job` on the first thread that is free, in the order submitted; false (and the
  // job dropped) once the pool is ending.
  bool Submit(Job job);
  unsigned size() const { return static_cast<unsigned>(threads_.size()); }

  // The reader threads by default: one a core, at most 8.
  static unsigned DefaultSize();

 private:
  void Work(CDbGateway& reader);

  const CDbGateway& owner_;

  // Takes the next job, waiting for one (first for a moment awake); false once ending.
  bool Next(std::unique_lock<std::mutex>& hold, Job& job);

  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<Job> jobs_;
  std::atomic<int> queued_{0};  // jobs_.size(), for a thread that watches without the lock
  bool watching_ = false;       // one idle thread is awake, watching for the next job
  int idle_ = 0;
  bool stopping_ = false;
  std::vector<std::unique_ptr<CDbGateway>> readers_;
  std::vector<std::thread> threads_;
};
