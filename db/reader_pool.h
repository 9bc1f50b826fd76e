// The reader threads of one account set: each owns a read-only connection to the account
// set's database while it runs, one after the other, the jobs handed to the pool. The
// requests that only read are served here beside the set's thread, which keeps every write.
// A thread that has a read of its own to serve may instead borrow a connection that no
// reader uses at that moment and serve the read itself, waking no reader. On an SQLite
// file, where a read-only connection costs little, one more is opened for a borrower that
// finds every connection busy, up to kMaxConnections: a borrower that its core has put
// aside for a moment then holds up no other. Such a connection, and one of a client
// connection's own (OpenOwn), is opened on an SQLite file only where the set's share of
// SQLite's memory has room for it (Room).
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/db/request_deadline.h"
#include "platform/mutex.h"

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

  // A read-only connection of one client connection's own, for the reads that its worker
  // serves itself: using it takes no lock. Closed when it goes, on any thread; it needs
  // nothing of the pool then.
  class Own {
   public:
    ~Own();
    Own(const Own&) = delete;
    Own& operator=(const Own&) = delete;
    // The connection, opened again first when the account set's own connection has been
    // renewed since (it belonged to the same database server).
    CDbGateway& Fresh();
    // The connection as it is (a kept one keeps its transaction).
    CDbGateway& Gateway() { return *reader_->gateway; }
    // Its page caches give back what they hold (CDbGateway::ReleaseMemory), on the thread
    // that uses it.
    void ReleaseMemory();
    // Its client has nothing more for it for now: where its SQLite set holds more than half
    // of its share of SQLite's memory, ReleaseMemory (elsewhere the pages stay for the
    // client's next reads).
    void Idle();

   private:
    friend class CReaderPool;
    Own(std::unique_ptr<Reader> reader, const CDbGateway& owner, std::shared_ptr<std::atomic<unsigned>> count);
    std::unique_ptr<Reader> reader_;
    const CDbGateway& owner_;
    std::shared_ptr<std::atomic<unsigned>> count_;
  };

  // Opens `threads` (at least 1) read-only connections of the gateway's database, asking
  // `may_open` once for each before any is opened (false refuses it, as tests make an open
  // fail), those of an ODBC set beside each other, each within the connect's limit, and
  // starts one thread for each. Raises DbError, with no thread started, when one cannot be
  // opened.
  CReaderPool(const CDbGateway& gateway, unsigned threads, const std::function<bool()>& may_open = nullptr);
  // Runs the jobs already submitted, waits for the borrowed connections, then ends the
  // threads.
  ~CReaderPool();
  CReaderPool(const CReaderPool&) = delete;
  CReaderPool& operator=(const CReaderPool&) = delete;

  // Runs `job` on the first thread that is free, in the order submitted; false (and the
  // job dropped) once the pool is ending. The connection that the job gets is opened again
  // first where the owner's has been renewed since, within `bound` (the deadline of the
  // request that the job serves).
  bool Submit(Job job, const plat::db::StepTime& bound = {}) EXCLUDES(lock_);
  // A connection for the calling thread to read on now: one that no thread uses and no
  // idle thread needs for a waiting job. Empty when there is none, or once the pool is
  // ending.
  Lease Borrow() EXCLUDES(lock_);
  unsigned size() const { return static_cast<unsigned>(threads_.size()); }
  // A connection for the calling client connection alone; null once kMaxOwn are open, when
  // the set's SQLite share has no room for it (Room; `*no_room` is then set, as there may be
  // room later), when it cannot be opened, or once the pool is ending. Takes no lock.
  std::unique_ptr<Own> OpenOwn(bool* no_room = nullptr);
  // The most connections of the client connections' own, per account set.
  static constexpr unsigned kMaxOwn = 64;
  // What one connection beyond the readers' own (a client connection's, or one more for
  // borrowers) is expected to take at most of an SQLite set's share: two SQLite
  // connections, that of the server's reads and that of the client's statements, each
  // with its page cache full (SQLite's default, 2 MiB) and the schema (the server's tables
  // take some 0.7 MiB).
  static constexpr int64_t kExtraBytes = int64_t{6} << 20;
  // A job's: the connection it reads on (`reader`, its transaction open) becomes the
  // caller's own, as OpenOwn's are, and the pool opens another in its place for its thread.
  // Null (the connection stays the pool's) once kMaxOwn are open, when the set's SQLite
  // share has no room for another, when no other can be opened, or once the pool is ending.
  std::unique_ptr<Own> Keep(CDbGateway& reader) EXCLUDES(lock_);

  // Each connection takes the client login its owner names now (CDbGateway::
  // FollowClientLogin), before the pool serves: the owner's open of the login it named as
  // the pool was made failed.
  void FollowClientLogin() EXCLUDES(lock_);

  // The reader threads by default: one a core, at most 8.
  static unsigned DefaultSize();
  // The most connections of an SQLite pool.
  static constexpr unsigned kMaxConnections = 64;

 private:
  struct Reader {
    std::unique_ptr<CDbGateway> gateway;
    unsigned renewals = 0;  // the owner's renewals this connection has caught up with
  };

  void Work() EXCLUDES(lock_);
  // A new read-only connection of the owner's; raises DbError when it cannot open.
  std::unique_ptr<Reader> OpenReader() const;
  // A reader connection counted among the caller's own (kMaxOwn); null, nothing counted,
  // when the pool ends, the count is reached, the share has no room (`*no_room` set) or
  // the connection cannot be opened.
  std::unique_ptr<Reader> OpenCounted(bool* no_room = nullptr);
  // Whether an SQLite set's share of SQLite's memory has room for one more connection
  // beyond the readers' own, `extras` such connections counted with it (always on an ODBC
  // set, and without a bound).
  bool Room(unsigned extras) const;
  // Before a read on `reader` (no lock needed): a new connection after the owner's renewal.
  static void Refresh(const CDbGateway& owner, Reader& reader);
  // A job and the bound of the request it serves.
  struct Queued {
    Job job;
    plat::db::StepTime bound;
  };
  // Takes the next job and a connection for it, waiting for both (first for a moment
  // awake); false once ending with no job left.
  bool Next(plat::MutexLock& hold, Queued& job, Reader*& reader) REQUIRES(lock_);
  // The connection is free again (lock not held).
  void GiveBack(Reader* reader) EXCLUDES(lock_);

  const CDbGateway& owner_;
  const bool grows_;  // more connections may be opened for borrowers
  const std::function<bool()> may_open_;
  // The client connections' own connections open now, shared with them (they may outlive
  // the pool at the end).
  const std::shared_ptr<std::atomic<unsigned>> own_count_ = std::make_shared<std::atomic<unsigned>>(0);
  std::atomic<unsigned> grown_{0};  // connections opened (or being opened) for borrowers
  std::atomic<bool> ending_{false};

  plat::Mutex lock_;
  std::condition_variable ready_;
  std::condition_variable returned_;  // a borrowed connection came back (the end waits)
  std::deque<Queued> jobs_ GUARDED_BY(lock_);
  std::atomic<int> queued_{0};  // jobs_.size(), for a thread that watches without the lock
  bool watching_ GUARDED_BY(lock_) = false;  // one idle thread is awake, watching for the next job
  int idle_ GUARDED_BY(lock_) = 0;
  bool stopping_ GUARDED_BY(lock_) = false;
  unsigned opening_ GUARDED_BY(lock_) = 0;  // connections being opened for borrowers
  std::vector<std::unique_ptr<Reader>> readers_ GUARDED_BY(lock_);
  std::vector<Reader*> free_ GUARDED_BY(lock_);  // the connections no thread uses now
  // Connections kept by their jobs (Keep), each with the one that took its place, which
  // its thread gives back instead.
  std::vector<std::pair<Reader*, Reader*>> replaced_ GUARDED_BY(lock_);
  std::vector<std::thread> threads_;  // made by the constructor, joined by the destructor
};
