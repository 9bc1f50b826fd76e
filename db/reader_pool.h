// The reader threads of one account set: each owns a read-only connection to the account
// set's database while it runs, one after the other, the jobs handed to the pool. The
// requests that only read are served here beside the main thread, which keeps every write.
// A thread that has a read of its own to serve may instead borrow a connection that no
// reader uses at that moment and serve the read itself, waking no reader.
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
  struct Reader;

 public:
  // A job gets the gateway of the thread that runs it; it must not throw.
  using Job = std::function<void(CDbGateway& reader)>;

  // A borrowed connection, given back when the lease ends.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& other) noexcept : pool_(other.pool_), reader_(other.reader_) { other.reader_ = nullptr; }
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    explicit operator bool() const { return reader_ != nullptr; }
    CDbGateway& operator*() const;

   private:
    friend class CReaderPool;
    Lease(CReaderPool* pool, Reader* reader) : pool_(pool), reader_(reader) {}
    CReaderPool* pool_ = nullptr;
    Reader* reader_ = nullptr;
  };

  // Opens `threads` (at least 1) read-only connections of the gateway's database, asking
  // `may_open` before each (false refuses it, as tests make an open fail), and starts one
  // thread for each. Raises DbError, with no thread started, when one cannot be opened.
  CReaderPool(const CDbGateway& gateway, unsigned threads, const std::function<bool()>& may_open = nullptr);
  // Runs the jobs already submitted, waits for the borrowed connections, then ends the
  // threads.
  ~CReaderPool();
  CReaderPool(const CReaderPool&) = delete;
  CReaderPool& operator=(const CReaderPool&) = delete;

  // Runs `job` on the first thread that is free, in the order submitted; false (and the
  // job dropped) once the pool is ending.
  bool Submit(Job job);
  // A connection for the calling thread to read on now: one that no thread uses while no
  // job waits for one. Empty when there is none, or once the pool is ending.
  Lease Borrow();
  unsigned size() const { return static_cast<unsigned>(threads_.size()); }

  // The reader threads by default: one a core, at most 8.
  static unsigned DefaultSize();

 private:
  struct Reader {
    std::unique_ptr<CDbGateway> gateway;
    unsigned renewals = 0;  // the owner's renewals this connection has caught up with
  };

  void Work();
  // Takes the next job and a connection for it, waiting for both (first for a moment
  // awake); false once ending with no job left.
  bool Next(std::unique_lock<std::mutex>& hold, Job& job, Reader*& reader);
  // Before a read on the connection (lock not held).
  void Refresh(Reader& reader);
  // The connection is free again (lock not held).
  void GiveBack(Reader* reader);

  const CDbGateway& owner_;

  std::mutex lock_;
  std::condition_variable ready_;
  std::condition_variable returned_;  // a borrowed connection came back (the end waits)
  std::deque<Job> jobs_;
  std::atomic<int> queued_{0};  // jobs_.size(), for a thread that watches without the lock
  bool watching_ = false;       // one idle thread is awake, watching for the next job
  int idle_ = 0;
  bool stopping_ = false;
  std::vector<std::unique_ptr<Reader>> readers_;
  std::vector<Reader*> free_;  // the connections no thread uses now
  std::vector<std::thread> threads_;
};
