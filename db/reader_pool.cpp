#include "db/reader_pool.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include "db/gateway.h"
#include "platform/db/db.h"
#include "platform/memory_shares.h"

CReaderPool::Lease::~Lease() {
  if (reader_ != nullptr) pool_->GiveBack(reader_);
}

CDbGateway& CReaderPool::Lease::operator*() const { return *reader_->gateway; }

CReaderPool::Own::Own(std::unique_ptr<Reader> reader, const CDbGateway& owner,
                      std::shared_ptr<std::atomic<unsigned>> count)
    : reader_(std::move(reader)), owner_(owner), count_(std::move(count)) {}

CReaderPool::Own::~Own() {
  reader_.reset();
  count_->fetch_sub(1, std::memory_order_relaxed);
}

void CReaderPool::Own::ReleaseMemory() { reader_->gateway->ReleaseMemory(); }

void CReaderPool::Own::Idle() {
  if (owner_.is_odbc()) return;
  const int set = owner_.account_set();
  const int64_t share = plat::db::SqliteMemoryShare(set);
  if (share != 0 && plat::db::SqliteMemoryHeld(set) > share / 2) ReleaseMemory();
}

CDbGateway& CReaderPool::Own::Fresh() {
  Refresh(owner_, *reader_);
  return *reader_->gateway;
}

bool CReaderPool::Room(unsigned extras) const {
  if (!grows_) return true;  // an ODBC set's connections take nothing of SQLite's memory
  const int set = owner_.account_set();
  const int64_t share = plat::db::SqliteMemoryShare(set);
  if (share == 0) return true;
  // Such connections together, each at the most it is expected to take, within half of the
  // share; and what the set holds now, with one more, within three quarters, the rest left
  // to its statements. A connection counted before its first read has taken anything
  // holds its place in the count: many opened at once take no more than the half.
  return static_cast<int64_t>(extras) * kExtraBytes <= share / 2 &&
         plat::db::SqliteMemoryHeld(set) + kExtraBytes <= share - share / 4;
}

std::unique_ptr<CReaderPool::Reader> CReaderPool::OpenCounted(bool* no_room) {
  if (ending_.load(std::memory_order_relaxed)) return nullptr;
  const unsigned counted = own_count_->fetch_add(1, std::memory_order_relaxed) + 1;
  if (counted > kMaxOwn) {
    own_count_->fetch_sub(1, std::memory_order_relaxed);
    return nullptr;
  }
  if (!Room(counted + grown_.load(std::memory_order_relaxed))) {
    own_count_->fetch_sub(1, std::memory_order_relaxed);
    if (no_room != nullptr) *no_room = true;
    return nullptr;
  }
  try {
    if (may_open_ && !may_open_()) throw plat::db::DbError("the reader connection was refused");
    return OpenReader();
  } catch (const plat::db::DbError&) {
    own_count_->fetch_sub(1, std::memory_order_relaxed);
    return nullptr;
  }
}

std::unique_ptr<CReaderPool::Own> CReaderPool::OpenOwn(bool* no_room) {
  std::unique_ptr<Reader> reader = OpenCounted(no_room);
  if (!reader) return nullptr;
  return std::unique_ptr<Own>(new Own(std::move(reader), owner_, own_count_));
}

std::unique_ptr<CReaderPool::Own> CReaderPool::Keep(CDbGateway& reader) {
  std::unique_ptr<Reader> replacement = OpenCounted();
  if (!replacement) return nullptr;
  std::unique_ptr<Reader> kept;
  {
    plat::MutexLock hold(lock_);
    auto it = std::find_if(readers_.begin(), readers_.end(),
                           [&](const std::unique_ptr<Reader>& r) { return r->gateway.get() == &reader; });
    if (it != readers_.end()) {
      kept = std::move(*it);
      *it = std::move(replacement);
      replaced_.emplace_back(kept.get(), it->get());
    }
  }
  if (!kept) {
    own_count_->fetch_sub(1, std::memory_order_relaxed);
    return nullptr;
  }
  return std::unique_ptr<Own>(new Own(std::move(kept), owner_, own_count_));
}

std::unique_ptr<CReaderPool::Reader> CReaderPool::OpenReader() const {
  auto reader = std::make_unique<Reader>();
  reader->gateway = owner_.OpenReadOnly();
  reader->renewals = owner_.renewals();
  return reader;
}

CReaderPool::CReaderPool(const CDbGateway& gateway, unsigned threads, const std::function<bool()>& may_open)
    : owner_(gateway), grows_(!gateway.is_odbc()), may_open_(may_open) {
  threads = std::max(threads, 1u);
  const plat::db::SqliteMemoryOwner memory(gateway.account_set());
  // Every connection first: a pool that cannot have them all starts no thread.
  for (unsigned i = 0; i < threads; ++i) {
    if (may_open && !may_open()) throw plat::db::DbError("the reader connection was refused");
  }
  if (grows_ || threads == 1) {
    for (unsigned i = 0; i < threads; ++i) readers_.push_back(OpenReader());
  } else {
    // An ODBC set's connections are opened beside each other, each within the connect's
    // limit: a host that takes that time costs the pool one share of it, not one each.
    std::vector<std::unique_ptr<Reader>> opened(threads);
    std::vector<std::string> failed(threads);
    {
      std::vector<std::thread> opening;
      opening.reserve(threads);
      for (unsigned i = 0; i < threads; ++i) {
        const auto open = [this, &opened, &failed, i] {
          try {
            opened[i] = OpenReader();
          } catch (const std::exception& e) {
            failed[i] = e.what();
          }
        };
        try {
          opening.emplace_back(open);
        } catch (const std::system_error&) {
          open();  // no thread left: this one opens here
        }
      }
      for (std::thread& t : opening) t.join();
    }
    for (unsigned i = 0; i < threads; ++i) {
      if (!opened[i]) throw plat::db::DbError(failed[i]);
    }
    for (auto& reader : opened) readers_.push_back(std::move(reader));
  }
  for (auto& reader : readers_) free_.push_back(reader.get());
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

void CReaderPool::FollowClientLogin() {
  plat::MutexLock hold(lock_);
  for (auto& reader : readers_) reader->gateway->FollowClientLogin(owner_);
}

CReaderPool::~CReaderPool() {
  ending_ = true;
  {
    plat::MutexLock hold(lock_);
    // A job may hold a connection's turn, which only its end gives back.
    stopping_ = true;
  }
  ready_.notify_all();
  for (std::thread& t : threads_) t.join();
  // A read served on a borrowed connection still uses it until its end.
  plat::MutexLock hold(lock_);
  returned_.wait(hold.native(),
                 [this]() REQUIRES(lock_) { return opening_ == 0 && free_.size() == readers_.size(); });
}

unsigned CReaderPool::DefaultSize() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(cores, 1u, 8u);
}

namespace {

// How long an idle thread watches for the next job before it sleeps. A job that comes
// meanwhile starts without waking a thread; under a steady flow of reads that is most of
// them.
constexpr auto kWatch = std::chrono::microseconds(50);

void Relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

}  // namespace

bool CReaderPool::Submit(Job job, const plat::db::StepTime& bound) {
  bool wake;
  {
    plat::MutexLock hold(lock_);
    if (stopping_) return false;
    jobs_.push_back(Queued{std::move(job), bound});
    queued_.store(static_cast<int>(jobs_.size()), std::memory_order_release);
    // A watching thread takes it, a busy one takes it when it is done, and a borrowed
    // connection given back wakes one; otherwise one that sleeps is woken.
    wake = !watching_ && idle_ > 0 && !free_.empty();
  }
  if (wake) ready_.notify_one();
  return true;
}

CReaderPool::Lease CReaderPool::Borrow() {
  Reader* reader = nullptr;
  {
    plat::MutexLock hold(lock_);
    if (stopping_) return Lease();
    // Waiting jobs came first: the connections that the idle threads need for them are
    // theirs. The others may be borrowed, so that a read never waits behind jobs that
    // take longer (a login's synchronisation) while a connection is free.
    const size_t kept = std::min(jobs_.size(), static_cast<size_t>(idle_ + (watching_ ? 1 : 0)));
    if (free_.size() <= kept) {
      if (!grows_ || readers_.size() + opening_ >= kMaxConnections) return Lease();
      // Without room in the share the borrower's read waits for a reader instead.
      const unsigned grown = grown_.fetch_add(1, std::memory_order_relaxed) + 1;
      if (!Room(grown + own_count_->load(std::memory_order_relaxed))) {
        grown_.fetch_sub(1, std::memory_order_relaxed);
        return Lease();
      }
      ++opening_;
    } else {
      reader = free_.back();
      free_.pop_back();
    }
  }
  if (reader == nullptr) {
    // Opened outside the lock: the other borrowers and the threads go on meanwhile.
    std::unique_ptr<Reader> made;
    try {
      made = OpenReader();
    } catch (const plat::db::DbError&) {
    }
    plat::MutexLock hold(lock_);
    --opening_;
    if (stopping_) returned_.notify_all();
    if (!made) {
      grown_.fetch_sub(1, std::memory_order_relaxed);
      return Lease();
    }
    reader = made.get();
    readers_.push_back(std::move(made));
  }
  Refresh(owner_, *reader);
  return Lease(this, reader);
}

void CReaderPool::GiveBack(Reader* reader) {
  bool wake;
  {
    plat::MutexLock hold(lock_);
    free_.push_back(reader);
    wake = !jobs_.empty() && idle_ > 0;
    if (stopping_) returned_.notify_all();
  }
  if (wake) ready_.notify_one();
}

bool CReaderPool::Next(plat::MutexLock& hold, Queued& job, Reader*& reader) {
  bool watched = false;
  for (;;) {
    if (!jobs_.empty() && !free_.empty()) break;
    if (jobs_.empty() && stopping_) return false;
    if (jobs_.empty() && !watching_ && !watched) {
      watched = true;
      // At most one thread watches: the others sleep until woken.
      watching_ = true;
      hold.Unlock(lock_);
      const auto until = std::chrono::steady_clock::now() + kWatch;
      for (int spins = 0; queued_.load(std::memory_order_acquire) == 0; ++spins) {
        Relax();
        if (spins % 64 == 63 && std::chrono::steady_clock::now() >= until) break;
      }
      hold.Lock(lock_);
      watching_ = false;
      continue;
    }
    ++idle_;
    // An idle reader keeps no count of its own in the memory shares while it waits.
    plat::memory::Settle();
    ready_.wait(hold.native());
    --idle_;
  }
  job = std::move(jobs_.front());
  jobs_.pop_front();
  queued_.store(static_cast<int>(jobs_.size()), std::memory_order_release);
  reader = free_.back();
  free_.pop_back();
  return true;
}

void CReaderPool::Refresh(const CDbGateway& owner, Reader& reader) {
  // After the account set's own connection was lost and opened again, this one is gone
  // too (it belonged to the same database server): a new one before the next read.
  CDbGateway& gateway = *reader.gateway;
  // One known lost is opened again by the read that needs it, within that read's limit
  // (CDbGateway::database), not here with no limit but the login's.
  if (!gateway.is_odbc() || gateway.lost() || reader.renewals == owner.renewals()) return;
  try {
    const unsigned seen = owner.renewals();
    gateway.ReopenReadOnly(owner);
    reader.renewals = seen;
  } catch (const plat::db::DbError&) {
    // The read meets the lost connection and is answered "N"; the next one tries again.
  }
}

void CReaderPool::Work() {
  // What SQLite takes for the set's reads is its set's.
  const plat::db::SqliteMemoryOwner memory(owner_.account_set());
  plat::MutexLock hold(lock_);
  Queued job;
  Reader* reader = nullptr;
  while (Next(hold, job, reader)) {
    hold.Unlock();
    {
      // Opened again, where it must be, within the deadline of the request it serves.
      plat::db::ServingLimit limit(job.bound);
      Refresh(owner_, *reader);
    }
    job.job(*reader->gateway);
    job.job = nullptr;  // what the job holds goes before the next one starts
    hold.Lock();
    // A connection that its job kept is another's now: the one in its place is free.
    for (auto it = replaced_.begin(); it != replaced_.end(); ++it) {
      if (it->first == reader) {
        reader = it->second;
        replaced_.erase(it);
        break;
      }
    }
    free_.push_back(reader);
  }
}
