#include "net/connection_pool.h"

#include <sys/resource.h>

#include <algorithm>
#include <thread>

#include "net/server_thread.h"
#include "net/frame.h"
#include "platform/db/db.h"
#include "platform/memory_shares.h"
#include "platform/process_limits.h"

namespace {

// A quarter of what the process may open, in strangers' connections: of its open-file
// limit, each stranger counted with its descriptors, and of its thread limit, each with
// its worker's thread. The rest stays for the logged-in clients and the server's own.
int DefaultStrangersInAll() {
  const int64_t by_files = plat::OpenFileLimit() / 4 / CConnectionPool::kStrangerDescriptors;
  const int64_t by_threads = plat::ThreadLimit() / 4;
  const int64_t bound = std::min({by_files, by_threads, int64_t{1} << 20});
  return static_cast<int>(std::max<int64_t>(1, bound));
}

}  // namespace

void RunWorkerThread(CConnectionPool* pool, std::shared_ptr<CServerThread> worker) {
  while (worker != nullptr) {
    try {
      worker->Run();
    } catch (const std::exception& e) {
      // What one connection could not get (memory, a descriptor) ends that connection
      // alone; a listener that ends so is replaced.
      pool->NoteRefused("connection " + worker->socket().PeerAddress() + " ended: " + e.what());
      try {
        worker->EndSession();
      } catch (const std::exception&) {
      }
      // A listener that ended so is replaced, tried again until one can be made (or the
      // pool stops): the server never stops accepting.
      while (!pool->EnsureListener()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The thread's reference goes; a job of another thread may still keep the worker.
    worker.reset();
    worker = pool->NextWorker();
  }
  pool->ThreadEnded();
}

CConnectionPool::CConnectionPool(CNetSettings settings, PostCommandFn post_command, LogFn log,
                                 SessionEndFn session_end)
    : settings_(std::move(settings)),
      post_command_(std::move(post_command)),
      log_(std::move(log)),
      session_end_(std::move(session_end)),
      peer_report_(log_, settings_.badPeerLogInterval),
      strangers_in_all_(settings_.strangersInAll > 0 ? settings_.strangersInAll : DefaultStrangersInAll()),
      upload_folder_(std::make_shared<CUploadFolder>(settings_.appDir + "/file", settings_.maxFolderBytes)) {}

CConnectionPool::~CConnectionPool() { StopAll(); }

void CConnectionPool::WakeLaneThread(int thread) {
  const auto t = static_cast<size_t>(thread);
  if (thread_posted_[t]) return;  // its wait sees the flag: it is woken already
  thread_posted_[t] = true;
  lane_wake_[t].notify_one();
}

void CConnectionPool::PostPass(int lane) {
  {
    plat::MutexLock hold(wanted_lock_);
    if (lane_threads_ > 0) {
      for (int t = 0; t < lane_threads_; ++t) {
        if (lane < 0 || t == ThreadOf(lane)) WakeLaneThread(t);
      }
      return;
    }
    if (pass_posted_) return;
    pass_posted_ = true;
  }
  if (post_command_) post_command_(" ");
}

void CConnectionPool::StartLanes(int count, std::function<void(int lane)> tick, std::function<void(int lane)> first) {
  count = std::max(1, std::min(count, kLanes));
  lane_tick_ = std::move(tick);
  lane_first_ = std::move(first);
  {
    plat::MutexLock hold(wanted_lock_);
    lane_threads_ = count;
    lanes_stopping_ = false;
  }
  for (int t = 0; t < count; ++t) lane_runners_.emplace_back([this, t] { RunLane(t); });
}

void CConnectionPool::RunOnLane(int lane, std::function<void()> task) {
  lane = ClampLane(lane);
  {
    plat::MutexLock hold(wanted_lock_);
    if (lane_threads_ > 0) {
      lane_tasks_[static_cast<size_t>(lane)].push_back(std::move(task));
      WakeLaneThread(ThreadOf(lane));
      return;
    }
  }
  task();
}

plat::Mutex& CConnectionPool::LaneLock(int lane) {
  return lane_locks_[static_cast<size_t>(ClampLane(lane))];
}

std::chrono::steady_clock::time_point CConnectionPool::FirstArrival(const std::vector<uint64_t>& visit) {
  std::chrono::steady_clock::time_point first{};
  for (const std::shared_ptr<CServerThread>& worker : Listed(visit)) {
    const auto arrived = worker->FirstArrival();
    const bool none = arrived == std::chrono::steady_clock::time_point{};
    if (!none && (first == std::chrono::steady_clock::time_point{} || arrived < first)) first = arrived;
  }
  return first;
}

bool CConnectionPool::LaneDue(int lane, const std::vector<uint64_t>& visit) {
  if (!visit.empty()) return true;
  {
    plat::RecursiveLock hold(lock_);
    if (!unanswered_[static_cast<size_t>(lane)].empty()) return true;
  }
  return handler_ != nullptr && handler_->LaneWaits(lane);
}

void CConnectionPool::RunLane(int thread) {
  const auto index = static_cast<size_t>(thread);
  // A task or tick that fails in a way nobody foresaw must not end the set's thread.
  auto guarded = [this](int lane, const std::function<void()>& work) {
    try {
      work();
    } catch (const std::exception& e) {
      Log("the thread of account set " + std::to_string(lane) + " met a failure: " + e.what());
    }
  };
  if (thread > 0 && lane_first_) {
    const plat::db::SqliteMemoryOwner memory(thread);
    plat::MutexLock owner(LaneLock(thread));
    guarded(thread, [this, thread] { lane_first_(thread); });
  }
  for (;;) {
    // The lanes this thread serves: its own, and on lane 0's thread those without one.
    std::vector<int> lanes;
    std::vector<std::vector<uint64_t>> visits;
    std::vector<std::vector<std::function<void()>>> tasks;
    {
      plat::MutexLock hold(wanted_lock_);
      plat::memory::Settle();
      lane_wake_[index].wait_for(hold.native(), kLaneTick,
                                 [this, index]() REQUIRES(wanted_lock_) {
                                   return lanes_stopping_ || thread_posted_[index];
                                 });
      if (lanes_stopping_) {
        lane_ended_[index] = true;
        lanes_ended_.notify_all();
        return;
      }
      thread_posted_[index] = false;
      for (int lane = 0; lane < kLanes; ++lane) {
        if (ThreadOf(lane) != thread) continue;
        lanes.push_back(lane);
        visits.emplace_back();
        visits.back().swap(wanted_[static_cast<size_t>(lane)]);
        tasks.emplace_back();
        tasks.back().swap(lane_tasks_[static_cast<size_t>(lane)]);
      }
    }
    for (size_t i = 0; i < lanes.size(); ++i) {
      const int lane = lanes[i];
      // What SQLite takes for the lane's work is its set's (the set's share of its bound).
      const plat::db::SqliteMemoryOwner memory(lane);
      // The lane's tasks wait for the pass that follows a tool's hold, also between two
      // tools queued on the set, when the lock is free for a moment.
      auto keep_tasks = [this, lane](std::vector<std::function<void()>>& kept) {
        if (kept.empty()) return;
        plat::MutexLock hold(wanted_lock_);
        std::vector<std::function<void()>>& queued = lane_tasks_[static_cast<size_t>(lane)];
        queued.insert(queued.begin(), std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
      };
      plat::Mutex& lane_lock = LaneLock(lane);
      if (!lane_lock.TryLock()) {
        if (handler_ != nullptr && handler_->LaneHeld(lane)) {
          // A tool has the set: its requests and checks wait (the pass leaves them, counting
          // the set as held until it ends).
          if (LaneDue(lane, visits[i])) ProcessLane(lane, visits[i]);
          keep_tasks(tasks[i]);
          continue;
        }
        lane_lock.Lock();
      }
      plat::MutexLock owner(lane_lock, std::adopt_lock);
      // The lane's tasks, each told before it runs when the first request that waits for the
      // lane then arrived: those taken for the coming pass and those that asked since.
      auto run_tasks = [&] {
        if (tasks[i].empty()) return;
        for (const std::function<void()>& task : tasks[i]) {
          if (handler_ != nullptr) {
            std::vector<uint64_t> waiting = visits[i];
            {
              plat::MutexLock hold(wanted_lock_);
              const std::vector<uint64_t>& asked = wanted_[static_cast<size_t>(lane)];
              waiting.insert(waiting.end(), asked.begin(), asked.end());
            }
            handler_->BeforeTasks(lane, FirstArrival(waiting));
          }
          guarded(lane, task);
        }
        tasks[i].clear();
      };
      // The tasks come before the pass: what waited for a tool's hold (a logout noted
      // meanwhile) is done before the requests that waited beside it are served.
      if (handler_ == nullptr || !handler_->LaneHeld(lane)) run_tasks();
      if (LaneDue(lane, visits[i])) ProcessLane(lane, visits[i]);
      if (handler_ != nullptr && handler_->LaneHeld(lane)) {
        keep_tasks(tasks[i]);
        continue;
      }
      run_tasks();
      if (lane == thread && lane_tick_) guarded(lane, [this, lane] { lane_tick_(lane); });
      owner.Unlock();
    }
  }
}

void CConnectionPool::ReportSessionEnd(const SessionEnd& end) const {
  if (session_end_) session_end_(end);
}

void CConnectionPool::Log(const std::string& line) const {
  if (log_) log_(line);
}

bool CConnectionPool::IsListening(const CServerThread* leaving) {
  plat::RecursiveLock hold(lock_);
  return stopping_ || (!threads_.empty() && threads_.back().get() != leaving &&
                       threads_.back()->GetStatus() == WorkerStatus::Listening);
}

bool CConnectionPool::EnsureListener(const CServerThread* leaving) {
  if (IsListening(leaving)) return true;
  // Made outside the pool lock: a worker's buffers are large, and a lane's pass must not
  // wait while they are cleared.
  std::shared_ptr<CServerThread> created;
  try {
    created = std::make_shared<CServerThread>(*this);
  } catch (const std::exception& e) {
    NoteRefused(std::string("a connection was refused: no listener could be made (") + e.what() + ")");
    return false;
  }
  bool needed = false;
  bool handed = false;
  {
    plat::RecursiveLock hold(lock_);
    if (!stopping_ && (threads_.empty() || threads_.back().get() == leaving ||
                       threads_.back()->GetStatus() != WorkerStatus::Listening)) {
      threads_.push_back(created);
      by_serial_[created->socket().serial] = created.get();
      needed = true;
      handed = HandOff(created);
    }
  }
  if (!needed) return true;  // another thread started a listener meanwhile
  return handed || Launch(created, "a connection was refused: no listener thread could be started (");
}

bool CConnectionPool::HandOff(const std::shared_ptr<CServerThread>& worker) {
  plat::MutexLock live(live_lock_);
  if (idle_ > static_cast<int>(handoff_.size())) {
    handoff_.push_back(worker);
    handed_.notify_one();
    return true;
  }
  ++live_;
  return false;
}

bool CConnectionPool::Launch(const std::shared_ptr<CServerThread>& worker, const char* refusal) {
  try {
    std::thread(RunWorkerThread, this, worker).detach();
  } catch (const std::exception& e) {
    NoteRefused(refusal + std::string(e.what()) + ")");
    RemoveThread(worker.get());
    ThreadEnded();
    return false;
  }
  return true;
}

bool CConnectionPool::StartWorker(const std::shared_ptr<CServerThread>& worker, const CServerThread* listener) {
  bool handed = false;
  {
    plat::RecursiveLock hold(lock_);
    if (stopping_) return false;
    // Before its listener, which stays the newest (IsListening).
    const auto place =
        !threads_.empty() && threads_.back().get() == listener ? threads_.end() - 1 : threads_.end();
    threads_.insert(place, worker);
    by_serial_[worker->socket().serial] = worker.get();
    handed = HandOff(worker);
  }
  return handed || Launch(worker, "a connection was refused: no thread could be started for it (");
}

void CConnectionPool::NoteRefused(const std::string& line) {
  const auto now = std::chrono::steady_clock::now();
  long count = 0;
  {
    plat::MutexLock hold(refused_lock_);
    ++refused_unlogged_;
    if (refused_logged_ != std::chrono::steady_clock::time_point{} && now - refused_logged_ < std::chrono::seconds(1)) {
      return;
    }
    refused_logged_ = now;
    count = refused_unlogged_;
    refused_unlogged_ = 0;
  }
  Log(line + (count > 1 ? " (" + std::to_string(count - 1) + " more since the last line)" : std::string()));
}

CConnectionPool::Admission CConnectionPool::AdmitStranger(const std::string& address, uint64_t serial) {
  uint64_t evicted = 0;
  std::string evicted_address;
  {
    plat::MutexLock hold(strangers_lock_);
    std::set<uint64_t>& of_address = strangers_by_address_[address];
    if (static_cast<int>(of_address.size()) >= settings_.strangersPerAddress) return Admission::AddressFull;
    if (strangers_ >= strangers_in_all_) {
      // The address that holds the most gives up its oldest.
      auto most = strangers_by_address_.end();
      for (auto it = strangers_by_address_.begin(); it != strangers_by_address_.end(); ++it) {
        if (!it->second.empty() && (most == strangers_by_address_.end() || it->second.size() > most->second.size())) {
          most = it;
        }
      }
      if (most != strangers_by_address_.end()) {
        evicted = *most->second.begin();
        evicted_address = most->first;
        most->second.erase(most->second.begin());
        --strangers_;
        if (most->second.empty() && most->first != address) strangers_by_address_.erase(most);
      }
    }
    strangers_by_address_[address].insert(serial);
    ++strangers_;
  }
  if (evicted != 0) {
    ReportClosedPeer(evicted_address, CPeerReport::kStrangersInAll);
    plat::RecursiveLock hold(lock_);
    auto it = by_serial_.find(evicted);
    if (it != by_serial_.end()) it->second->PostCommand(WorkerCommand::End);
  }
  return Admission::Admitted;
}

void CConnectionPool::LeaveStrangers(const std::string& address, uint64_t serial) {
  plat::MutexLock hold(strangers_lock_);
  auto it = strangers_by_address_.find(address);
  if (it == strangers_by_address_.end() || it->second.erase(serial) == 0) return;
  --strangers_;
  if (it->second.empty()) strangers_by_address_.erase(it);
}

std::shared_ptr<CServerThread> CConnectionPool::NextWorker() {
  plat::MutexLock live(live_lock_);
  if (idle_ >= kMaxIdleThreads) return nullptr;
  ++idle_;
  // An idle thread keeps no count of its own in the memory shares while it waits.
  plat::memory::Settle();
  handed_.wait_for(live.native(), kIdleThreadLife,
                   [this]() REQUIRES(live_lock_) { return !handoff_.empty() || idle_stop_; });
  --idle_;
  if (handoff_.empty()) return nullptr;
  std::shared_ptr<CServerThread> worker = std::move(handoff_.back());
  handoff_.pop_back();
  return worker;
}

SessionEnd CConnectionPool::RemoveThread(CServerThread* worker) {
  plat::RecursiveLock hold(lock_);
  // The user key and the account set together, as UpdateSession writes them.
  const SessionEnd session{worker->socket().GetSessionUser(), worker->socket().accountSet.load()};
  auto it = std::find_if(threads_.begin(), threads_.end(),
                         [worker](const std::shared_ptr<CServerThread>& listed) { return listed.get() == worker; });
  if (it == threads_.end()) return session;
  by_serial_.erase(worker->socket().serial);
  // The caller (the worker's own thread) still keeps it: nothing is freed under the lock.
  threads_.erase(it);
  return session;
}

bool CConnectionPool::UpdateSession(CServerSocket& connection, const std::function<void()>& update) {
  plat::RecursiveLock hold(lock_);
  auto it = by_serial_.find(connection.serial);
  const bool listed = it != by_serial_.end() && &it->second->socket() == &connection;
  update();
  return listed;
}

std::vector<ConnectionRef> CConnectionPool::SessionsOf(const std::string& user, int accountSet,
                                                      const CServerSocket* except) {
  // The connections' keys are user codes without their leading blanks.
  const size_t first = user.find_first_not_of(' ');
  const std::string key = first == std::string::npos ? std::string() : user.substr(first);
  plat::RecursiveLock hold(lock_);
  std::vector<ConnectionRef> found;
  for (const std::shared_ptr<CServerThread>& worker : threads_) {
    CServerSocket& socket = worker->socket();
    if (&socket == except) continue;
    if (socket.GetSessionUser() == key && socket.accountSet.load() == accountSet) found.push_back(socket.Ref());
  }
  return found;
}

void CConnectionPool::KickUser(const std::string& user, int accountSet, const CServerSocket* except) {
  for (const ConnectionRef& socket : SessionsOf(user, accountSet, except)) {
    socket->thread()->PostCommand(WorkerCommand::End);
  }
}

void CConnectionPool::WantPass(uint64_t serial, int lane) {
  lane = ClampLane(lane);
  {
    plat::MutexLock hold(wanted_lock_);
    wanted_[static_cast<size_t>(lane)].push_back(serial);
    if (lane_threads_ > 0) {
      WakeLaneThread(ThreadOf(lane));
      return;
    }
    if (pass_posted_) return;
    pass_posted_ = true;
  }
  if (post_command_) post_command_(" ");
}

bool CConnectionPool::PassPosted() {
  plat::MutexLock hold(wanted_lock_);
  return lane_threads_ == 0 && pass_posted_;
}

namespace {

void SortedUnique(std::vector<uint64_t>& serials) {
  std::sort(serials.begin(), serials.end());
  serials.erase(std::unique(serials.begin(), serials.end()), serials.end());
}

}  // namespace

void CConnectionPool::ShedShare(int account_set, bool idle_only) {
  if (account_set <= 0 || account_set >= CConnectionHandler::kLanes) return;
  std::vector<std::shared_ptr<CServerThread>> idle;
  std::shared_ptr<CServerThread> most;
  std::size_t most_bytes = 0;
  {
    plat::RecursiveLock hold(lock_);
    std::vector<uint64_t>& shedding = shedding_[account_set];
    shedding.erase(std::remove_if(shedding.begin(), shedding.end(),
                                  [this](uint64_t serial) REQUIRES(lock_) { return by_serial_.count(serial) == 0; }),
                   shedding.end());
    if (!shedding.empty()) return;
    for (const std::shared_ptr<CServerThread>& worker : threads_) {
      if (worker->socket().accountSet.load() != account_set) continue;
      if (worker->TakesNothing()) {
        idle.push_back(worker);
        continue;
      }
      const std::size_t bytes = worker->Holds();
      if (bytes > most_bytes && !idle_only) {
        most_bytes = bytes;
        most = worker;
      }
    }
    if (idle.empty() && most && !idle_only) idle.push_back(most);
    for (const std::shared_ptr<CServerThread>& worker : idle) shedding.push_back(worker->socket().serial);
  }
  const std::string set = std::to_string(account_set);
  for (const std::shared_ptr<CServerThread>& worker : idle) {
    if (worker != most) {
      worker->CloseForShare("");
    } else {
      worker->CloseForShare("it holds the most (" + std::to_string(most_bytes) + " bytes) of the share of account set " +
                            set + ", which is spent");
    }
  }
}

void CConnectionPool::ProcessAll() {
  std::array<std::vector<uint64_t>, kLanes> visit;
  {
    plat::MutexLock wanted(wanted_lock_);
    if (lane_threads_ > 0) {
      // The lanes run their own passes: each looks at what waits for it.
      for (int t = 0; t < lane_threads_; ++t) WakeLaneThread(t);
      return;
    }
    visit.swap(wanted_);
    pass_posted_ = false;
  }
  for (int lane = 0; lane < kLanes; ++lane) {
    std::vector<uint64_t>& connections = visit[static_cast<size_t>(lane)];
    if (LaneDue(lane, connections)) ProcessLane(lane, connections);
  }
}

std::vector<std::shared_ptr<CServerThread>> CConnectionPool::Listed(const std::vector<uint64_t>& serials) {
  std::vector<std::shared_ptr<CServerThread>> found;
  found.reserve(serials.size());
  plat::RecursiveLock hold(lock_);
  for (uint64_t serial : serials) {
    auto it = by_serial_.find(serial);
    if (it != by_serial_.end()) found.push_back(it->second->shared_from_this());
  }
  return found;
}

void CConnectionPool::ProcessLane(int lane, std::vector<uint64_t>& visit) {
  const auto index = static_cast<size_t>(lane);
  // Serials grow with every connection made: their order is the order of creation.
  SortedUnique(visit);
  std::vector<uint64_t> later;  // what this pass leaves for a later one
  std::vector<uint64_t> answer;
  {
    plat::RecursiveLock hold(lock_);
    answer.swap(unanswered_[index]);
  }
  if (handler_ != nullptr) handler_->BeginPass(lane);
  size_t left = kMaxPassRequests;
  for (;;) {
    // Kept by reference: a connection that ends meanwhile leaves the pool, not the pass.
    const std::vector<std::shared_ptr<CServerThread>> workers = Listed(visit);
    for (size_t i = 0; i < workers.size(); ++i) {
      CServerThread& worker = *workers[i];
      const uint64_t serial = worker.socket().serial;
      if (left == 0) {
        for (size_t j = i; j < workers.size(); ++j) later.push_back(workers[j]->socket().serial);
        break;
      }
      if (worker.GetStatus() != WorkerStatus::Working) continue;
      bool more = false;
      const size_t served = worker.ProcessRequests(left, &more, i + 1 == workers.size(), lane);
      left -= served;
      if (served > 0) answer.push_back(serial);
      if (more) later.push_back(serial);
    }
    // The requests that arrived while the pass ran join it, before its commit, up to a
    // size that keeps its first answers from waiting long: they would wait for this pass
    // anyway, and share its commit instead of starting one of their own. The pass posted
    // meanwhile stays posted, and finds what arrives after this.
    if (left == 0 || kMaxPassRequests - left >= kJoinedPassRequests) break;
    {
      plat::MutexLock wanted(wanted_lock_);
      visit.clear();
      visit.swap(wanted_[index]);
    }
    if (visit.empty()) break;
    SortedUnique(visit);
  }
  if (handler_ != nullptr) handler_->EndPass(lane);
  // What the pass's requests sent has been queued: the reads waiting behind them may start.
  SortedUnique(answer);
  std::vector<uint64_t> still;
  for (const std::shared_ptr<CServerThread>& worker : Listed(answer)) {
    if (worker->GetStatus() != WorkerStatus::Working) continue;
    if (worker->AfterPass()) still.push_back(worker->socket().serial);
  }
  if (!still.empty()) {
    plat::RecursiveLock hold(lock_);
    unanswered_[index].insert(unanswered_[index].end(), still.begin(), still.end());
  }
  if (!later.empty()) {
    // Paused or held connections wait for the pass that their check's end or the hold's
    // end posts; only a pass cut short by its limit posts the next one now.
    plat::MutexLock wanted(wanted_lock_);
    wanted_[index].insert(wanted_[index].end(), later.begin(), later.end());
  }
  if (left == 0) PostPass(lane);
}

std::vector<ConnectionRef> CConnectionPool::Receivers(const CMessageRecord& message, int accountSet) {
  std::vector<ConnectionRef> found;
  if (handler_ == nullptr) return found;
  plat::RecursiveLock hold(lock_);
  for (const std::shared_ptr<CServerThread>& worker : threads_) {
    if (worker->GetStatus() != WorkerStatus::Working) continue;
    if (handler_->WantsNotification(worker->socket(), message, accountSet)) found.push_back(worker->socket().Ref());
  }
  return found;
}

namespace {

// One copy of a message for all its receivers, counted once in the set's share.
void QueueToAll(CMessageRecord& message, int accountSet, const std::vector<ConnectionRef>& receivers) {
  if (receivers.empty()) return;
  if (message.size != kSizeEnciphered) message.size = kSizeScrambled;
  std::string text;
  message.ToWireText(text);
  const std::shared_ptr<const std::string> wire = plat::memory::Counted(std::move(text), plat::memory::ShareOf(accountSet));
  for (const ConnectionRef& socket : receivers) socket->thread()->QueueWire(message.size, wire, true);
}

}  // namespace

void CConnectionPool::Broadcast(CMessageRecord& message, int accountSet) {
  QueueToAll(message, accountSet, Receivers(message, accountSet));
}

ConnectionRef CConnectionPool::Find(uint64_t serial) {
  plat::RecursiveLock hold(lock_);
  auto it = by_serial_.find(serial);
  if (it == by_serial_.end() || it->second->GetStatus() != WorkerStatus::Working) return nullptr;
  return it->second->socket().Ref();
}

std::vector<ConnectionRef> CConnectionPool::Working(const std::function<bool(const CServerSocket&)>& wanted) {
  plat::RecursiveLock hold(lock_);
  std::vector<ConnectionRef> found;
  for (const std::shared_ptr<CServerThread>& worker : threads_) {
    if (worker->GetStatus() == WorkerStatus::Working && wanted(worker->socket())) {
      found.push_back(worker->socket().Ref());
    }
  }
  return found;
}

std::vector<ConnectionRef> CConnectionPool::StillWanted(const std::vector<ConnectionRef>& chosen,
                                                        const std::function<bool(const CServerSocket&)>& wanted,
                                                        const std::function<void(CServerSocket&)>& queue) {
  plat::RecursiveLock hold(lock_);
  std::vector<ConnectionRef> found;
  for (const ConnectionRef& connection : chosen) {
    if (connection->thread()->GetStatus() == WorkerStatus::Working && wanted(*connection)) {
      queue(*connection);
      found.push_back(connection);
    }
  }
  return found;
}

std::vector<ConnectionRef> CConnectionPool::UserReceivers(const std::string& receiverCompCode,
                                                          const std::string& receiverDepCode,
                                                          const std::string& receiverId) {
  return Working([&](const CServerSocket& socket) {
    if (receiverCompCode.size() >= 2) return receiverCompCode == socket.session.compCode;
    if (receiverDepCode.size() >= 2) return receiverDepCode == socket.session.depCode;
    if (receiverId.size() >= 2) return receiverId == socket.session.userId;
    return false;
  });
}

int CConnectionPool::SendToUser(CMessageRecord& message, const std::string& receiverCompCode,
                                const std::string& receiverDepCode, const std::string& receiverId) {
  message.msgcode = "TS";
  std::vector<ConnectionRef> found = UserReceivers(receiverCompCode, receiverDepCode, receiverId);
  QueueToAll(message, found.empty() ? 0 : found.front()->accountSet.load(), found);
  return found.empty() ? 0 : 1;
}

void CConnectionPool::StopAll() {
  {
    plat::RecursiveLock hold(lock_);
    stopping_ = true;
    for (const std::shared_ptr<CServerThread>& worker : threads_) worker->PostCommand(WorkerCommand::End);
  }
  {
    plat::MutexLock live(live_lock_);
    idle_stop_ = true;
    handed_.notify_all();
    live_changed_.wait(live.native(), [this]() REQUIRES(live_lock_) { return live_ == 0; });
  }
  // A lane's thread ends after its pass; one that waits for a database that does not
  // answer is ended with the process by the stop's last resort.
  {
    plat::MutexLock hold(wanted_lock_);
    lanes_stopping_ = true;
    for (std::condition_variable& wake : lane_wake_) wake.notify_all();
  }
  std::vector<bool> joined(lane_runners_.size(), false);
  for (size_t left = lane_runners_.size(); left > 0; --left) {
    size_t ended = 0;
    {
      plat::MutexLock hold(wanted_lock_);
      lanes_ended_.wait(hold.native(), [&]() REQUIRES(wanted_lock_) {
        for (ended = 0; ended < joined.size(); ++ended) {
          if (lane_ended_[ended] && !joined[ended]) return true;
        }
        return false;
      });
    }
    lane_runners_[ended].join();
    joined[ended] = true;
  }
  lane_runners_.clear();
  peer_report_.Flush();
}

int CConnectionPool::LiveThreads() {
  plat::MutexLock live(live_lock_);
  return live_;
}

int CConnectionPool::IdleThreads() {
  plat::MutexLock live(live_lock_);
  return idle_;
}

void CConnectionPool::ThreadEnded() {
  // Notified under the lock: the pool may be gone as soon as the waiter sees zero.
  plat::MutexLock live(live_lock_);
  --live_;
  live_changed_.notify_all();
}
