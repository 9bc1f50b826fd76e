#include "net/server_thread.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <vector>

#include "net/connection_pool.h"
#include "net/frame.h"
#include "platform/memory_return.h"
#include "platform/memory_shares.h"
#include "platform/socket.h"

namespace {

constexpr int kMaxPendingPosts = 3;
constexpr int kDefaultWindow = 1000;
constexpr int kMaxDismissedInARow = 64;
// A queue that held this much and is then emptied has its release noted: an ordinary
// request's answers never reach it, a synchronisation's or a bulk send's may.
constexpr std::size_t kLargeQueue = 1u << 20;
// Frames are written in pieces of about this size, and at most kWakeBudget at one wake-up
// of the worker, which then reads what waits for it before it writes on.
constexpr std::size_t kWriteChunk = 64 * 1024;
constexpr std::size_t kWakeBudget = 256 * 1024;
// The most that one lane of a connection's output (its own answers, the changes, the
// instant messages) sends before the next takes its turn.
constexpr std::size_t kTurn = 16 * 1024;
// The most of others' messages that the system's send queue holds unsent (TakeReplies), and
// the low water below which the socket reports itself writable again.
constexpr std::size_t kOthersAhead = 32 * 1024;
constexpr int kUnsentLowWater = 16 * 1024;

std::string WithoutLeadingBlanks(const std::string& text) {
  std::string::size_type first = text.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : text.substr(first);
}

}  // namespace

CServerThread::CServerThread(CConnectionPool& pool)
    : pool_(pool),
      window_(pool.settings().window <= 1 ? kDefaultWindow : pool.settings().window),
      socket_(this) {
  socket_.SetTransportKey(pool.settings().transportKey);
  socket_.SetLogger(pool.logger());
}

CServerThread::~CServerThread() {
  if (over_part_) plat::memory::NoteOverPart(over_share_, -1);
  for (const Request& request : requests_) plat::memory::Release(request.share, static_cast<int64_t>(request.bytes));
  // What is still queued gives its count back to its share.
  for (const Segment& segment : replies_) {
    for (const Reply& reply : segment.replies) plat::memory::Release(reply.share, static_cast<int64_t>(reply.counted));
  }
  for (const Reply& reply : instants_.replies) plat::memory::Release(reply.share, static_cast<int64_t>(reply.counted));
  for (const Reply& reply : changes_.replies) plat::memory::Release(reply.share, static_cast<int64_t>(reply.counted));
  for (const Reply& reply : first_) plat::memory::Release(reply.share, static_cast<int64_t>(reply.counted));
}

void CServerThread::Run() {
  // A worker made for a client that its listener took serves it at once.
  if (GetStatus() == WorkerStatus::New) AttachListener();
  while (!ended_ && GetStatus() == WorkerStatus::Listening) {
    // A listener may wait long: it keeps no count of its own meanwhile.
    plat::memory::Settle();
    std::vector<int> ready = plat::WaitReadable({wakeup_.fd(), listenFd()},
                                                std::chrono::milliseconds(-1));
    for (int index : ready) {
      if (index == 0) OnThreadCommand();
      if (ended_) return;
      if (index == 1) AcceptClient();
    }
  }
  const std::chrono::milliseconds unfinished_limit = pool_.settings().maxUnfinishedFrame;
  while (!ended_) {
    if (socket_.HeldBack() && !socket_.HoldsFrames()) {
      // Its login answered, or its download written: the frames that waited in the buffer
      // are taken now.
      socket_.TakeFrames(socket_.accumulated());
      if (socket_.Refused()) {
        pool_.ReportClosedPeer(socket_.PeerAddress(), CPeerReport::kBadHeader);
        EndSession();
        return;
      }
      if (ended_) return;
    }
    // One wake-up's writing: what the socket takes now, a bounded amount, never a wait for
    // its room. What is left is written as the socket takes it, each wake-up reading what
    // waits too, however fast others queue messages for the connection.
    const bool output = SendReplies();
    if (!socket_.handle().IsOpen()) {
      EndSession();
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    std::chrono::milliseconds wait = socket_.UnfinishedFrameWait(now, unfinished_limit);
    for (const std::chrono::milliseconds other : {PartWait(), LoginWait(now), SendWait(now)}) {
      if (other.count() >= 0 && (wait.count() < 0 || other < wait)) wait = other;
    }
    // A connection that waits for its login's answer is not read meanwhile, nor one whose
    // waiting requests and unsent replies pass its part: what it sends stays in the socket.
    // A pause for the part is looked at again five times a second (its requests are served
    // and its replies taken on other threads).
    const bool held = socket_.HoldsFrames();
    const bool paused = !held && ReadingPausedNow();
    if (paused && (wait.count() < 0 || wait > std::chrono::milliseconds(200))) wait = std::chrono::milliseconds(200);
    if (idle_due_) {
      idle_due_ = false;
      if (CConnectionHandler* handler = pool_.handler(); handler != nullptr) handler->Idle(socket_);
    }
    // What this thread counted in the shares is settled before it waits: an idle
    // connection's worker keeps no count of its own.
    plat::memory::Settle();
    const short reading = held || paused ? POLLRDHUP : POLLIN;
    pollfd watched[2] = {{wakeup_.fd(), POLLIN, 0},
                         {socket_.handle().fd(), static_cast<short>(reading | (output ? POLLOUT : 0)), 0}};
    int rc;
    do {
      rc = ::poll(watched, 2, wait.count() < 0 ? -1 : static_cast<int>(wait.count()));
    } while (rc < 0 && errno == EINTR);
    if (rc > 0 && (watched[0].revents & POLLIN) != 0) OnThreadCommand();
    if (ended_) return;
    const short events = rc > 0 ? watched[1].revents : 0;
    if ((events & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0 && (held || paused)) {
      // Its client has gone while its socket was not read: nothing is left to answer.
      EndSession();
      return;
    }
    if ((events & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) != 0 && !held && !paused) {
      socket_.ReceiveFrames();
      if (socket_.Refused()) pool_.ReportClosedPeer(socket_.PeerAddress(), CPeerReport::kBadHeader);
      if (socket_.PeerClosed() || socket_.Refused()) {
        EndSession();
        return;
      }
    }
    if (socket_.UnfinishedFrameWait(std::chrono::steady_clock::now(), unfinished_limit).count() == 0) {
      pool_.ReportClosedPeer(socket_.PeerAddress(), CPeerReport::kUnfinishedFrame);
      EndSession();
      return;
    }
    if (LoginWait(std::chrono::steady_clock::now()).count() == 0) {
      pool_.ReportClosedPeer(socket_.PeerAddress(), CPeerReport::kNoLogin);
      EndSession();
      return;
    }
    NoteAcknowledged();
    NoteHeldByServer();
    // Output that the socket has taken none of for the limit: its client reads nothing.
    if (SendWait(std::chrono::steady_clock::now()).count() == 0) {
      ReportUnreadAnswers();
      EndSession();
      return;
    }
    // Over its part, its client taking nothing for the part's limit: closed (logged).
    if (ClosedForPart()) {
      EndSession();
      return;
    }
    ResumeParked();
    // A failed send closed the socket: the client is gone, so is its session.
    if (!ended_ && !socket_.handle().IsOpen()) EndSession();
  }
}

std::chrono::milliseconds CServerThread::SendWait(std::chrono::steady_clock::time_point now) {
  {
    plat::RecursiveLock writing(socket_.writeLock());
    if (socket_.Unwritten() == 0) return std::chrono::milliseconds(-1);
  }
  const std::chrono::milliseconds limit = socket_.StallLimit();
  if (limit.count() < 0) return limit;
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - LastProgress());
  return waited >= limit ? std::chrono::milliseconds(0) : limit - waited;
}

void CServerThread::NoteAcknowledged() {
  const long unacknowledged = socket_.handle().Unacknowledged();
  if (unacknowledged >= 0 && unacknowledged < unacknowledged_) NoteProgress();
  unacknowledged_ = unacknowledged;
}

void CServerThread::NoteHeldByServer() {
  // Its client has taken every byte it was sent (none in flight, none left unwritten), and
  // its own bytes wait unread because this side stopped reading them while its set's share
  // is spent: what waits is the server's doing, not its client's, and the part's limit does
  // not count. Its waiting requests stay within its part (they count there), so that what
  // it holds stays bounded; once the share comes free (the connections that take nothing
  // closed) it reads on.
  if (unacknowledged_ != 0 || !ReadingPausedNow() || socket_.handle().Unread() <= 0) return;
  {
    plat::RecursiveLock writing(socket_.writeLock());
    if (socket_.Unwritten() > 0) return;
  }
  bool share = false;
  {
    plat::MutexLock hold(lock_);
    const std::size_t part = pool_.settings().connectionPart > 0 ? pool_.settings().connectionPart : SIZE_MAX;
    share = CurrentPart() < part;
    if (share) held_by_server_ = std::chrono::steady_clock::now();
  }
  if (share) pool_.ShedShare(socket_.accountSet.load(), true);
}

void CServerThread::ReportUnreadAnswers() {
  bool over = false;
  std::size_t count = 0;
  std::size_t bytes = 0;
  {
    plat::MutexLock hold(lock_);
    Reassess();
    over = over_part_;
    count = reply_count_;
    bytes = reply_bytes_ + writing_bytes_;
    // A refusal already logged this connection's close.
    if (!MarkRefused(over)) return;
  }
  if (over) {
    LogPartClose(count, bytes);
    return;
  }
  if (socket_.accountSet.load() == 0) {
    const bool late = LoginWait(std::chrono::steady_clock::now()).count() == 0;
    pool_.ReportClosedPeer(socket_.PeerAddress(), late ? CPeerReport::kNoLogin : CPeerReport::kUnreadAnswers);
    return;
  }
  const auto limit = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - LastProgress());
  pool_.Log("connection " + socket_.PeerAddress() + " of " + WithoutLeadingBlanks(socket_.GetSessionUser()) +
            " closed: it has taken none of its answers for " + std::to_string(limit.count()) + " s");
}

void CServerThread::LogPartClose(std::size_t count, std::size_t bytes) {
  // The time it measured: since its client last took bytes, its replies began to wait, or
  // the server last held its bytes unread.
  std::chrono::steady_clock::time_point since;
  {
    plat::MutexLock hold(lock_);
    since = StallSince();
  }
  const auto limit = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - since);
  pool_.Log("connection " + socket_.PeerAddress() + " of " + WithoutLeadingBlanks(socket_.GetSessionUser()) +
            " closed: " + std::to_string(count) + " replies (" + std::to_string(bytes) +
            " bytes) pass its part of the memory of account set " + std::to_string(socket_.accountSet.load()) +
            " and its client has taken none of them for " + std::to_string(limit.count()) + " s");
}

void CServerThread::AttachListener() { SetStatus(WorkerStatus::Listening); }

int CServerThread::listenFd() const {
  plat::TcpListener* listener = pool_.listener();
  return listener == nullptr ? -1 : listener->fd();
}

bool CServerThread::WorthServing(plat::TcpSocket& client) {
  char head[kFrameHeaderSize];
  const long n = client.Peek(head, sizeof head);
  if (n == plat::TcpSocket::kWouldBlock) return true;
  if (n <= 0) return false;  // ended by its peer already: nothing to serve, nobody to tell
  if (!StartsNoFrame(head, static_cast<int>(n))) return true;
  pool_.ReportClosedPeer(client.PeerAddress(), CPeerReport::kBadHeader);
  client.Abort();
  return false;
}

void CServerThread::AcceptClient() {
  plat::TcpListener* listener = pool_.listener();
  if (listener == nullptr) return;
  // A connection not worth serving is let go at once and the listener takes the next one:
  // no thread is woken for a peer that has left again, or whose first bytes start no
  // frame, nor for one that a bound of strangers' connections refuses. After a run of
  // them the listener looks at its commands again (an end).
  for (int taken = 0; taken < kMaxDismissedInARow; ++taken) {
    plat::TcpSocket client;
    bool shed = false;
    if (!listener->Accept(client, &shed)) {
      if (!shed) return;
      pool_.NoteRefused("a connection was refused: no descriptor left");
      continue;
    }
    if (!WorthServing(client)) continue;
    const std::string address = client.PeerAddress();
    // The connection is served by a worker of its own on another thread while this one
    // goes on listening: a burst of connections is taken as fast as they are accepted, not
    // one each time a new thread gets its first turn on a busy machine, so that one that
    // comes behind a burst is not left in the system's queue meanwhile.
    std::shared_ptr<CServerThread> worker;
    try {
      worker = std::make_shared<CServerThread>(pool_);
    } catch (const std::exception& e) {
      pool_.NoteRefused(std::string("a connection was refused: no worker could be made (") + e.what() + ")");
      client.Abort();
      continue;
    }
    if (pool_.AdmitStranger(address, worker->socket_.serial) != CConnectionPool::Admission::Admitted) {
      pool_.ReportClosedPeer(address, CPeerReport::kStrangersOfAddress);
      client.Abort();
      continue;
    }
    worker->TakeClient(std::move(client), address);
    // Without a thread for it the connection is refused, and this one stays the listener.
    if (!pool_.StartWorker(worker, this)) worker->Refuse();
    return;
  }
}

void CServerThread::TakeClient(plat::TcpSocket client, const std::string& address) {
  {
    // Counted from here: whatever fails from now on gives the count back (EndSession).
    plat::MutexLock hold(lock_);
    stranger_ = true;
    stranger_address_ = address;
    login_clock_ = std::chrono::steady_clock::now();
  }
  socket_.Attach(std::move(client));
  low_water_ = socket_.handle().SetUnsentLowWater(kUnsentLowWater);
  SetStatus(WorkerStatus::Working);
}

void CServerThread::Refuse() {
  std::string address;
  {
    plat::MutexLock hold(lock_);
    stranger_ = false;
    address = stranger_address_;
  }
  pool_.LeaveStrangers(address, socket_.serial);
  socket_.handle().Abort();
  SetStatus(WorkerStatus::Ending);
}

std::chrono::milliseconds CServerThread::LoginWait(std::chrono::steady_clock::time_point now) {
  plat::MutexLock hold(lock_);
  // While a login of it is under way (its check, or its sender's delay), nothing counts.
  if (!stranger_ || logins_waiting_ > 0) return std::chrono::milliseconds(-1);
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - login_clock_);
  const std::chrono::milliseconds limit = pool_.settings().loginLimit;
  return waited >= limit ? std::chrono::milliseconds(0) : limit - waited;
}

bool CServerThread::WaitsForLogin() {
  plat::MutexLock hold(lock_);
  return logins_waiting_ > 0 && socket_.accountSet.load() == 0;
}

void CServerThread::LoginAnswered() {
  {
    plat::MutexLock hold(lock_);
    if (logins_waiting_ > 0) --logins_waiting_;
    if (closing_ || logins_waiting_ > 0) return;
    if (stranger_ && socket_.accountSet.load() != 0) {
      // A session: no longer a stranger's.
      stranger_ = false;
      pool_.LeaveStrangers(stranger_address_, socket_.serial);
    }
    login_clock_ = std::chrono::steady_clock::now();
  }
  // The worker reads its socket again, and counts its wait for a login from now.
  PostCommand(WorkerCommand::Wake);
}

WorkerStatus CServerThread::GetStatus() {
  plat::MutexLock hold(lock_);
  return status_;
}

std::chrono::steady_clock::time_point CServerThread::FirstArrival() {
  plat::MutexLock hold(lock_);
  return requests_.empty() ? std::chrono::steady_clock::time_point{} : requests_.front().message.arrived;
}

void CServerThread::SetStatus(WorkerStatus status) {
  plat::MutexLock hold(lock_);
  status_ = status;
}

void CServerThread::SetFlowMode(const std::string& mode) {
  plat::MutexLock hold(lock_);
  flowMode_ = mode;
}

void CServerThread::EnqueueRequest(const std::string& text) {
  if (text == "AnswerReturn") {
    {
      plat::MutexLock hold(lock_);
      sentSinceAck_ = 0;
      NoteProgress();
    }
    SendReplies();
    return;
  }
  Request request;
  request.message.FromWireText(text);
  request.message.arrived = std::chrono::steady_clock::now();
  CConnectionHandler* handler = pool_.handler();
  request.read = handler != nullptr && handler->IsRead(request.message);
  const bool login = request.message.msgtype == "AD" && request.message.msgcode == "LN";
  const bool first_login = login && socket_.accountSet.load() == 0;
  {
    plat::MutexLock hold(lock_);
    // A login under way: the connection waits for its check, not for its client, and stays
    // counted as a stranger's until a session begins.
    if (login) ++logins_waiting_;
    PushRequest(std::move(request), false);
    if (requests_.size() == 1) {
      Advance(hold, true);
    } else {
      hold.Unlock(lock_);
    }
  }
  const std::function<bool()>& hook = pool_.settings().loginQueuedHook;
  if (first_login && hook && !hook()) throw std::bad_alloc();
}

namespace {

// The heap that a parsed request holds beside itself: the texts too long for their own room.
std::size_t HeldBytes(const CMessageRecord& m) {
  std::size_t bytes = 0;
  for (const std::string* text : {&m.entdate, &m.src, &m.dest, &m.sockettype, &m.msgtype, &m.msgcode, &m.sendto,
                                  &m.sendroute, &m.recvfrom, &m.recvroute, &m.rexmit, &m.reject, &m.logtime,
                                  &m.socketmsg}) {
    if (text->capacity() > std::string().capacity()) bytes += text->capacity() + 1;
  }
  return bytes;
}

}  // namespace

void CServerThread::PushRequest(Request request, bool front) {
  request.share = plat::memory::ShareOf(socket_.accountSet.load());
  request.bytes = sizeof(Request) + HeldBytes(request.message);
  const int share = request.share;
  const std::size_t bytes = request.bytes;
  if (front) {
    requests_.push_front(std::move(request));
  } else {
    requests_.push_back(std::move(request));
  }
  // Counted once it is queued: a push that fails leaves nothing counted.
  plat::memory::Add(share, static_cast<int64_t>(bytes));
  requests_bytes_ += bytes;
}

CServerThread::Request CServerThread::PopRequest() {
  Request request = std::move(requests_.front());
  requests_.pop_front();
  requests_bytes_ -= request.bytes;
  plat::memory::Release(request.share, static_cast<int64_t>(request.bytes));
  return request;
}

void CServerThread::ClearRequests() {
  while (!requests_.empty()) PopRequest();
}

bool CServerThread::ReadingPaused() {
  if (requests_.empty()) return false;
  const std::size_t part = CurrentPart();
  const std::size_t held = requests_bytes_ + Charged().own;
  if (held <= part) return false;
  // Owing its "AnswerReturn", which comes behind what it sent, it reads on while its
  // waiting requests alone stay within its part: its unsent answers wait for that answer,
  // and only the dispatch of its requests pauses meanwhile. What it reads counts in its
  // set's share, whose spending brings the part to its floor.
  const bool owed = flowMode_ != "N" && sentSinceAck_ > window_;
  if (!owed) return true;
  // Also while its set's share is spent: its waiting requests count in its part, and the
  // share comes free from the connections that take nothing.
  const std::size_t own = pool_.settings().connectionPart > 0 ? pool_.settings().connectionPart : SIZE_MAX;
  return requests_bytes_ > std::max(part, own);
}

std::size_t CServerThread::CurrentPart() {
  const CNetSettings& limits = pool_.settings();
  std::size_t part = limits.connectionPart > 0 ? limits.connectionPart : SIZE_MAX;
  if (plat::memory::Spent(plat::memory::ShareOf(socket_.accountSet.load()))) part = std::min(part, limits.partFloor);
  return part;
}

bool CServerThread::ReadingPausedNow() {
  plat::MutexLock hold(lock_);
  return ReadingPaused();
}

void CServerThread::Advance(plat::MutexLock& hold, bool here) {
  CConnectionPool& pool = pool_;
  const uint64_t serial = socket_.serial;
  for (;;) {
    if (closing_) {
      if (!read_running_) read_ended_.notify_all();
      hold.Unlock(lock_);
      return;
    }
    // A connection whose end is asked starts nothing more: its worker ends it next.
    if (read_running_ || requests_.empty() || socket_.EndAsked()) {
      hold.Unlock(lock_);
      return;
    }
    if (!requests_.front().read) {
      // Behind requests that a lane has taken and not yet answered, in that lane's pass.
      CConnectionHandler* handler = pool.handler();
      const int lane = set_thread_taken_ > 0 || handler == nullptr ? taken_lane_
                                                                   : handler->LaneOf(socket_, requests_.front().message);
      hold.Unlock(lock_);
      pool.WantPass(serial, lane);
      return;
    }
    // A read waits until what a pass of its lane took has been answered.
    if (set_thread_taken_ > 0) {
      hold.Unlock(lock_);
      return;
    }
    // A read that would make the connection or its set hold more than its part waits: the
    // passes of its lane look at it again (at each tick of the lane) and start it then.
    if (CConnectionHandler* handler = pool.handler(); handler != nullptr) {
      const int lane = handler->LaneOf(socket_, requests_.front().message);
      if (WaitsForMemory()) {
        read_held_ = true;
        hold.Unlock(lock_);
        pool.WantPass(serial, lane);
        return;
      }
    }
    read_held_ = false;
    Request request = PopRequest();
    read_running_ = true;
    hold.Unlock(lock_);
    CConnectionHandler* handler = pool.handler();
    CConnectionHandler::ReadStart start = CConnectionHandler::ReadStart::OnSetThread;
    try {
      if (handler != nullptr) start = handler->StartRead(socket_, request.message, here);
    } catch (...) {
      // A read that could not start runs no more: the connection's end need not wait for it.
      hold.Lock(lock_);
      read_running_ = false;
      read_ended_.notify_all();
      hold.Unlock(lock_);
      throw;
    }
    // Started: the read may already have ended on another thread; nothing of this worker
    // may be touched any more from here.
    if (start == CConnectionHandler::ReadStart::Started) return;
    hold.Lock(lock_);
    read_running_ = false;
    handed_read_.reset();
    if (start == CConnectionHandler::ReadStart::OnSetThread) {
      request.read = false;
      PushRequest(std::move(request), true);
    }
  }
}

size_t CServerThread::ProcessRequests(size_t limit, bool* more, bool last, int lane) {
  size_t served = 0;
  CConnectionHandler* handler = pool_.handler();
  bool left = false;
  bool start_read = false;
  int other_lane = -1;
  for (;;) {
    CMessageRecord message;
    bool emptied = false;
    {
      plat::MutexLock hold(lock_);
      if (read_running_ || requests_.empty()) break;
      Request& front = requests_.front();
      // A read waits for its turn beside the set's thread, unless the set's thread serves
      // this connection's reads itself; one held for memory is started here once it may.
      if (front.read && handler != nullptr && !handler->ReadsOnSetThread(socket_)) {
        if (read_held_) {
          left = WaitsForMemory();
          start_read = !left;
        }
        break;
      }
      // A request of another lane waits until what this connection's lane took is
      // answered; with nothing unanswered it goes to its own lane's pass.
      if (set_thread_taken_ > 0 && taken_lane_ != lane) break;
      if (handler != nullptr) {
        const int its = handler->LaneOf(socket_, front.message);
        if (its != lane) {
          if (set_thread_taken_ == 0) other_lane = its;
          break;
        }
      }
      // A request that must wait keeps its turn, and the ones behind it theirs, for a
      // later pass; so do the requests behind a paused one and those beyond the limit.
      left = served == limit || socket_.paused || (handler != nullptr && handler->MustWait(socket_, front.message)) ||
             WaitsForMemory();
      if (left) break;
      message = PopRequest().message;
      ++set_thread_taken_;
      taken_lane_ = lane;
      emptied = requests_.empty();
    }
    ++served;
    if (last && emptied && handler != nullptr) handler->NextIsLast();
    // One request that fails in a way its handler did not foresee must not end the pass,
    // the other connections' requests or the server.
    try {
      socket_.OnMessage(message);
    } catch (const std::bad_alloc& e) {
      // No memory for what one connection asked: that connection ends, the pass goes on.
      pool_.NoteRefused("connection " + socket_.PeerAddress() + " ended: no memory for its request " +
                        message.msgcode + " " + message.msgtype);
      PostCommand(WorkerCommand::End);
    } catch (const std::exception& e) {
      pool_.Log("request " + message.msgcode + " " + message.msgtype + " from " + socket_.PeerAddress() +
                " failed: " + e.what());
      // A login that failed so is answered by nobody: its connection reads on.
      if (message.msgtype == "AD" && message.msgcode == "LN") LoginAnswered();
    }
  }
  if (more != nullptr) *more = left;
  if (other_lane >= 0) pool_.WantPass(socket_.serial, other_lane);
  if (start_read) {
    plat::MutexLock hold(lock_);
    read_held_ = false;
    Advance(hold, false);
  }
  return served;
}

bool CServerThread::AfterPass() {
  // A paused request (a login waiting for its password check) is still to be answered.
  const int still_taken = socket_.paused ? 1 : 0;
  plat::MutexLock hold(lock_);
  if (set_thread_taken_ == still_taken) return still_taken > 0;
  set_thread_taken_ = still_taken;
  Advance(hold, false);
  return still_taken > 0;
}

bool CServerThread::StartHeldRead() {
  plat::MutexLock hold(lock_);
  if (closing_) return false;
  read_running_ = true;
  return true;
}

void CServerThread::ReadDone() {
  plat::MutexLock hold(lock_);
  read_running_ = false;
  Advance(hold, false);
}

namespace {

// The states of a handed read's ticket.
constexpr int kHandedWaits = 0;
constexpr int kHandedBegun = 1;
constexpr int kHandedDropped = 2;

}  // namespace

CServerThread::ReadTicket CServerThread::HandOverRead() {
  plat::MutexLock hold(lock_);
  if (closing_) {
    // The end waits for the read already: it ends here, before it is handed over.
    read_running_ = false;
    read_ended_.notify_all();
    return std::make_shared<std::atomic<int>>(kHandedDropped);
  }
  handed_read_ = std::make_shared<std::atomic<int>>(kHandedWaits);
  return handed_read_;
}

bool CServerThread::BeginHandedRead(const ReadTicket& ticket) {
  int waits = kHandedWaits;
  return ticket->compare_exchange_strong(waits, kHandedBegun);
}

void CServerThread::ReturnToSetThread(const CMessageRecord& request) {
  plat::MutexLock hold(lock_);
  read_running_ = false;
  Request r;
  r.message = request;
  PushRequest(std::move(r), true);
  Advance(hold, false);
}

void CServerThread::QueueReply(CMessageRecord& message) {
  if (message.size != kSizeEnciphered) message.size = kSizeScrambled;
  std::string wire;
  message.ToWireText(wire);
  QueueWire(message.size, plat::memory::Counted(std::move(wire), plat::memory::ShareOf(socket_.accountSet.load())),
            true);
}

void CServerThread::Uncount(const Reply& reply) {
  --reply_count_;
  reply_bytes_ -= reply.bytes();
  if (reply.change) changes_bytes_ -= reply.bytes();
  if (reply.others && !reply.change) instant_bytes_ -= reply.bytes();
  if (reply.behind) behind_changes_ -= reply.bytes();
  plat::memory::Release(reply.share, static_cast<int64_t>(reply.counted));
}

bool CServerThread::Admit(Segment& segment, Reply& reply, std::size_t* refused_count, std::size_t* refused_bytes) {
  const CNetSettings& limits = pool_.settings();
  reply.share = plat::memory::ShareOf(socket_.accountSet.load());
  // A text counted in another share (another set's client sent it) counts in this one too:
  // the connection's set holds it for as long as it waits here.
  const int text_share = plat::memory::CountedShare(reply.wire);
  const bool text_counted = reply.others ? text_share == reply.share : text_share >= 0;
  reply.counted = Reply::kEntryBytes + (text_counted ? 0 : reply.wire->capacity());
  plat::memory::Add(reply.share, static_cast<int64_t>(reply.counted));
  if (reply_count_ == 0 && writing_bytes_ == 0) waiting_since_ = std::chrono::steady_clock::now();
  if (reply.seq == 0) reply.seq = ++seq_;
  ++reply_count_;
  reply_bytes_ += reply.bytes();
  if (reply.change) changes_bytes_ += reply.bytes();
  if (reply.others && !reply.change) instant_bytes_ += reply.bytes();
  if (reply.change) {
    reply.behind = socket_.Streaming();
    for (const Segment& queue : replies_) {
      if (queue.reserved && (queue.open || queue.own >= limits.partFloor)) reply.behind = true;
    }
    if (reply.behind) behind_changes_ += reply.bytes();
  }
  held_peak_ = std::max(held_peak_, reply_bytes_);
  if (!reply.others) segment.own += reply.bytes();
  const bool change = reply.change;
  segment.replies.push_back(std::move(reply));
  Reassess();
  const bool part = PartStalled();
  // The changes that other clients' work sent it are bounded by its part, however fast its
  // client reads (its instant messages were let in only within it); those that wait behind
  // its own stream, while its client takes it, count in its set's share only.
  const std::size_t changes = Charged().changes;
  const bool flooded = change && limits.connectionPart > 0 && changes > limits.connectionPart;
  const bool over = reply_count_ > limits.maxWaitingReplies || reply_bytes_ > limits.maxWaitingBytes;
  if (!part && !flooded && (!over || std::chrono::steady_clock::now() - LastProgress() < limits.maxReplyStall)) {
    return false;
  }
  if (flooded && !part && !replies_refused_) flooded_bytes_ = changes;
  MarkRefused(part || flooded);
  *refused_count = reply_count_;
  *refused_bytes = reply_bytes_;
  std::vector<ReplyQueue> dropped;
  DropAll(dropped);
  dropped.clear();
  Reassess();
  held_peak_ = 0;
  plat::NoteReleased(*refused_bytes);
  return true;
}

bool CServerThread::MarkRefused(bool part) {
  if (replies_refused_) return false;
  refused_for_part_ = part;
  replies_refused_ = true;
  part_freed_.notify_all();
  return true;
}

CServerThread::Outbox CServerThread::Charged() {
  Outbox out;
  out.behind = behind_changes_;
  // Its client has stopped taking its stream: what waits behind it counts too.
  const bool stopped =
      out.behind > 0 && std::chrono::steady_clock::now() - LastProgress() >= pool_.settings().partStall;
  out.own = reply_bytes_ - instant_bytes_ - changes_bytes_ + writing_bytes_;
  out.instants = instant_bytes_;
  out.changes = changes_bytes_ - (stopped ? 0 : behind_changes_);
  return out;
}

bool CServerThread::OwnPassesPart(std::size_t making) {
  return Charged().own + making > CurrentPart();
}

bool CServerThread::PassesPart(std::size_t making) {
  const Outbox out = Charged();
  const std::size_t part = CurrentPart();
  return out.own + making > part || out.instants > part || out.changes > part;
}

void CServerThread::Reassess() {
  const bool over = !replies_refused_ && PassesPart();
  if (over == over_part_) return;
  if (over_part_) plat::memory::NoteOverPart(over_share_, -1);
  over_part_ = over;
  if (over) {
    over_share_ = plat::memory::ShareOf(socket_.accountSet.load());
    plat::memory::NoteOverPart(over_share_, 1);
    // The worker looks at its part from now on (it may be waiting without a limit).
    wakeup_.Signal();
  }
}

std::chrono::steady_clock::time_point CServerThread::StallSince() {
  return std::max({LastProgress(), waiting_since_, held_by_server_});
}

bool CServerThread::PartStalled() {
  if (!over_part_) return false;
  return std::chrono::steady_clock::now() - StallSince() >= pool_.settings().partStall;
}

bool CServerThread::OverPart() {
  plat::MutexLock hold(lock_);
  Reassess();
  return !replies_refused_ && OwnPassesPart();
}

bool CServerThread::OutboxOverPart() {
  plat::MutexLock hold(lock_);
  Reassess();
  return over_part_;
}

std::size_t CServerThread::Holds() {
  plat::MutexLock hold(lock_);
  return reply_bytes_ + writing_bytes_ + requests_bytes_;
}

bool CServerThread::TakesNothing() {
  plat::MutexLock hold(lock_);
  return (reply_count_ > 0 || writing_bytes_ > 0) &&
         std::chrono::steady_clock::now() - LastProgress() >= pool_.settings().partStall;
}

bool CServerThread::CloseForShare(const std::string& why) {
  std::size_t count = 0;
  std::size_t bytes = 0;
  {
    plat::MutexLock hold(lock_);
    if (closing_ || !MarkRefused(why.empty())) return false;
    count = reply_count_;
    bytes = reply_bytes_ + writing_bytes_;
  }
  if (why.empty()) {
    LogPartClose(count, bytes);
  } else {
    pool_.Log("connection " + socket_.PeerAddress() + " of " + WithoutLeadingBlanks(socket_.GetSessionUser()) +
              " closed: " + why);
  }
  PostCommand(WorkerCommand::End);
  return true;
}

bool CServerThread::WaitsForMemory() {
  Reassess();
  // While its client leaves its answers untaken, the requests it reads wait for it: as
  // dispatch resumes, those read meanwhile count their deadlines from then.
  if (over_part_) {
    if (window_pause_ == std::chrono::steady_clock::time_point{}) window_pause_ = std::chrono::steady_clock::now();
  } else if (window_pause_ != std::chrono::steady_clock::time_point{}) {
    const auto now = std::chrono::steady_clock::now();
    for (Request& r : requests_) {
      if (r.message.arrived >= window_pause_) r.message.arrived = now;
    }
    window_pause_ = {};
  }
  // The answers that a pass has made for it and not yet queued count as unsent: a pass
  // stops serving it once they take it past its part.
  return !replies_refused_ && OwnPassesPart(making_bytes_);
}

std::shared_ptr<const void> CServerThread::Making(std::size_t bytes) {
  const std::size_t counted = bytes + Reply::kEntryBytes;
  {
    plat::MutexLock hold(lock_);
    making_bytes_ += counted;
  }
  std::shared_ptr<CServerThread> self = shared_from_this();
  return std::shared_ptr<const void>(self.get(), [self, counted](const void*) { self->Made(counted); });
}

void CServerThread::Made(std::size_t bytes) {
  plat::MutexLock hold(lock_);
  making_bytes_ -= std::min(making_bytes_, bytes);
}

std::chrono::milliseconds CServerThread::PartWait() {
  plat::MutexLock hold(lock_);
  Reassess();
  if (!over_part_ && !parked_) return std::chrono::milliseconds(-1);
  // Looked at again at least once a second: the set's share may have come free meanwhile.
  std::chrono::milliseconds wait(1000);
  if (over_part_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        StallSince() + pool_.settings().partStall - std::chrono::steady_clock::now());
    wait = std::max(std::chrono::milliseconds(0), std::min(wait, left + std::chrono::milliseconds(1)));
  }
  return wait;
}

bool CServerThread::ClosedForPart() {
  std::size_t count = 0;
  std::size_t bytes = 0;
  {
    plat::MutexLock hold(lock_);
    Reassess();
    if (!PartStalled() || !MarkRefused(true)) return false;
    count = reply_count_;
    bytes = reply_bytes_;
  }
  Refused(count, bytes, true);
  return true;
}

void CServerThread::Refused(std::size_t count, std::size_t bytes, bool part) {
  std::size_t flooded = 0;
  {
    plat::MutexLock hold(lock_);
    flooded = flooded_bytes_;
  }
  if (flooded > 0) {
    pool_.Log("connection " + socket_.PeerAddress() + " of " + WithoutLeadingBlanks(socket_.GetSessionUser()) +
              " closed: the changes that other clients made (" + std::to_string(flooded) +
              " bytes) pass its part of the memory of account set " + std::to_string(socket_.accountSet.load()) +
              ", its client taking them slower than they come");
  } else if (part) {
    LogPartClose(count, bytes);
  } else {
    pool_.Log("connection " + socket_.PeerAddress() + " closed: " + std::to_string(count) + " replies (" +
              std::to_string(bytes) + " bytes) wait for a client that takes none of them");
  }
  PostCommand(WorkerCommand::End);
}

void CServerThread::QueueWire(int32_t size, std::shared_ptr<const std::string> wire, bool wake,
                              std::shared_ptr<const std::string> tail, std::size_t tail_at, bool rows,
                              std::shared_ptr<const std::string> row) {
  std::size_t refused_count = 0;
  std::size_t refused_bytes = 0;
  bool part = false;
  {
    plat::MutexLock hold(lock_);
    // A connection that ends sends nothing more: what came too late is not counted or kept.
    if (replies_refused_ || closing_) return;
    // Not in a read's place: the changes after that place wait for its answers alone.
    if (replies_.empty() || replies_.back().open || replies_.back().reserved) replies_.emplace_back();
    Reply reply{size, std::move(wire), std::move(tail), tail_at};
    reply.any_rows = rows;
    reply.row = std::move(row);
    Admit(replies_.back(), reply, &refused_count, &refused_bytes);
    part = refused_for_part_;
  }
  if (refused_count == 0) {
    if (wake) PostCommand(WorkerCommand::Wake);
    return;
  }
  Refused(refused_count, refused_bytes, part);
}

std::shared_ptr<const void> CServerThread::TakesFromOthers(std::size_t bytes) {
  const std::size_t place = bytes + Reply::kEntryBytes;
  {
    plat::MutexLock hold(lock_);
    if (replies_refused_ || closing_) return nullptr;
    if (Charged().instants + promised_bytes_ + place > CurrentPart()) return nullptr;
    promised_bytes_ += place;
  }
  // Should the holder's own room fail, its deleter gives the place back at once.
  std::shared_ptr<CServerThread> self = shared_from_this();
  return std::shared_ptr<const void>(self.get(), [self, place](const void*) { self->GiveBackPlace(place); });
}

void CServerThread::GiveBackPlace(std::size_t bytes) {
  plat::MutexLock hold(lock_);
  promised_bytes_ -= std::min(promised_bytes_, bytes);
}

bool CServerThread::QueueFromOthers(int32_t size, std::shared_ptr<const std::string> wire, bool instant,
                                    std::shared_ptr<const std::string> row) {
  std::size_t refused_count = 0;
  std::size_t refused_bytes = 0;
  bool part = false;
  bool shed = false;
  {
    plat::MutexLock hold(lock_);
    if (replies_refused_ || closing_) return false;
    Reply reply{size, std::move(wire), nullptr, 0};
    reply.others = true;
    reply.change = !instant;
    reply.row = std::move(row);
    Admit(instant ? instants_ : changes_, reply, &refused_count, &refused_bytes);
    part = refused_for_part_;
    // Behind its own stream while its set's share is spent: something of the set gives.
    shed = refused_count == 0 && plat::memory::Spent(plat::memory::ShareOf(socket_.accountSet.load())) &&
           Charged().behind > pool_.settings().partFloor;
  }
  if (shed) pool_.ShedShare(socket_.accountSet.load());
  if (refused_count == 0) return true;
  Refused(refused_count, refused_bytes, part);
  return false;
}

CServerThread::Reservation CServerThread::Reserve(const std::function<std::shared_ptr<const std::string>()>& row) {
  plat::MutexLock hold(lock_);
  replies_.emplace_back();
  Segment& segment = replies_.back();
  segment.open = true;
  segment.reserved = true;
  // With no change waiting, none can come before its answers: the later ones follow them.
  if (!changes_.replies.empty() || !first_.empty()) {
    if (row) segment.row = row();
    segment.rows = segment.row ? Rows::Row : Rows::Any;
  }
  segment.seq = ++seq_;
  Reservation place;
  place.segment_ = &segment;
  return place;
}

void CServerThread::ReadsRow(const Reservation& place, std::shared_ptr<const std::string> row) {
  plat::MutexLock hold(lock_);
  if (!row || place.segment_->rows != Rows::Any || !place.segment_->replies.empty()) return;
  place.segment_->rows = Rows::Row;
  place.segment_->row = std::move(row);
}

bool CServerThread::QueueReserved(const Reservation& place, int32_t size, std::shared_ptr<const std::string> wire,
                                  bool wake, std::shared_ptr<const std::string> tail, std::size_t tail_at) {
  std::size_t refused_count = 0;
  std::size_t refused_bytes = 0;
  bool part = false;
  {
    plat::MutexLock hold(lock_);
    if (replies_refused_ || closing_) return false;
    Reply reply{size, std::move(wire), std::move(tail), tail_at};
    Admit(*place.segment_, reply, &refused_count, &refused_bytes);
    part = refused_for_part_;
  }
  if (refused_count != 0) {
    Refused(refused_count, refused_bytes, part);
    return false;
  }
  if (wake) SendNow();
  return true;
}

bool CServerThread::QueueReserved(const Reservation& place, int32_t size,
                                  std::vector<std::shared_ptr<const std::string>>& wires, bool wake) {
  std::size_t refused_count = 0;
  std::size_t refused_bytes = 0;
  bool part = false;
  {
    plat::MutexLock hold(lock_);
    if (replies_refused_ || closing_) return false;
    for (std::shared_ptr<const std::string>& wire : wires) {
      Reply reply{size, std::move(wire), nullptr, 0};
      if (Admit(*place.segment_, reply, &refused_count, &refused_bytes)) break;
    }
    part = refused_for_part_;
  }
  wires.clear();
  if (refused_count != 0) {
    Refused(refused_count, refused_bytes, part);
    return false;
  }
  if (wake) SendNow();
  return true;
}

void CServerThread::ParkRead(std::function<void(bool ending)> resume) {
  {
    plat::MutexLock hold(lock_);
    if (!closing_) {
      parked_ = std::move(resume);
      resume = nullptr;
    }
  }
  // The connection ends already: the read ends here.
  if (resume) {
    resume(true);
    return;
  }
  // The worker looks at it at once: its client may have taken its replies meanwhile.
  PostCommand(WorkerCommand::Wake);
}

bool CServerThread::WaitUnderPart() {
  plat::MutexLock hold(lock_);
  for (;;) {
    if (closing_ || replies_refused_) return false;
    Reassess();
    if (!OwnPassesPart()) return true;
    // Looked at again now and then: the set's share may come free without this client.
    part_freed_.wait_for(hold.native(), std::chrono::milliseconds(100));
  }
}

void CServerThread::ResumeParked() {
  std::function<void(bool)> resume;
  {
    plat::MutexLock hold(lock_);
    if (!parked_ || closing_) return;
    Reassess();
    if (OwnPassesPart()) return;
    resume = std::move(parked_);
    parked_ = nullptr;
  }
  resume(false);
}

void CServerThread::CloseReserved(Reservation& place) {
  {
    plat::MutexLock hold(lock_);
    place.segment_->open = false;
  }
  place.segment_ = nullptr;
  SendNow();
}

void CServerThread::DropAll(std::vector<ReplyQueue>& unsent) {
  // The segments stay, for the places that reads still hold in them.
  for (Segment& segment : replies_) {
    for (const Reply& reply : segment.replies) Uncount(reply);
    unsent.push_back(std::move(segment.replies));
    segment.replies.clear();
    segment.own = 0;
  }
  for (Segment* lane : {&instants_, &changes_}) {
    for (const Reply& reply : lane->replies) Uncount(reply);
    unsent.push_back(std::move(lane->replies));
    lane->replies.clear();
  }
  for (const Reply& reply : first_) Uncount(reply);
  first_.clear();
}

CServerThread::Segment* CServerThread::OwnFront() {
  while (!replies_.empty()) {
    Segment& segment = replies_.front();
    if (!segment.replies.empty()) return &segment;
    // An open place holds back what was queued after it.
    if (segment.open) return nullptr;
    // The last one stays for the replies to come: a queue that empties after each reply
    // would otherwise have the queueing thread make a segment for each, and this one free
    // it (the two contending for the maker's heap).
    if (replies_.size() == 1) return nullptr;
    replies_.pop_front();
  }
  return nullptr;
}

uint64_t CServerThread::OwnSeq() {
  for (const Segment& segment : replies_) {
    // A reserved segment's answers are of its read, which began as its place was taken.
    if (!segment.replies.empty()) return segment.reserved ? segment.seq : segment.replies.begin()->seq;
    if (segment.open) return segment.seq;
  }
  return UINT64_MAX;
}

void CServerThread::ChangesOfRowFirst(const std::string& row, uint64_t seq) {
  auto its = [&](const Reply& change) { return change.seq < seq && change.row && *change.row == row; };
  // Those at the front (a save's own change) move as they are; the queue is made again
  // only for those behind others.
  while (!changes_.replies.empty() && its(changes_.replies.front())) {
    first_.push_back(std::move(changes_.replies.front()));
    changes_.replies.pop_front();
  }
  bool earlier = false;
  for (const Reply& change : changes_.replies) {
    if (change.seq > seq) break;
    if (change.row && *change.row == row) earlier = true;
  }
  if (!earlier) return;
  ReplyQueue rest;
  while (!changes_.replies.empty()) {
    Reply& change = changes_.replies.front();
    if (its(change)) {
      first_.push_back(std::move(change));
    } else {
      rest.push_back(std::move(change));
    }
    changes_.replies.pop_front();
  }
  changes_.replies = std::move(rest);
}

bool CServerThread::OwnReady(Segment& segment) {
  // An answer of one row (a read by key, a save): the changes of that row queued before it
  // leave first, the others as their turns come (the answer says nothing of their rows).
  if (segment.rows == Rows::Row) {
    segment.rows = Rows::None;
    ChangesOfRowFirst(*segment.row, segment.seq);
  }
  Reply& front = segment.replies.front();
  if (front.row) {
    ChangesOfRowFirst(*front.row, front.seq);
    front.row = nullptr;
  }
  if (!first_.empty()) return false;
  // An answer that may carry rows of any table: after every change queued before it.
  const uint64_t since = segment.rows == Rows::Any ? segment.seq : front.any_rows ? front.seq : 0;
  return since == 0 || changes_.replies.empty() || changes_.replies.front().seq > since;
}

CServerThread::Reply* CServerThread::ChangeFront() {
  if (!first_.empty()) return &first_.front();
  // A change waits for the answers queued before it, whose rows may be older than its own.
  if (!changes_.replies.empty() && changes_.replies.front().seq < OwnSeq()) return &changes_.replies.front();
  return nullptr;
}

std::size_t CServerThread::OthersRoom() {
  if (!low_water_) return SIZE_MAX;
  std::size_t unsent = unsent_seen_ + static_cast<std::size_t>(socket_.Handed() - handed_seen_);
  if (unsent + socket_.Unwritten() >= kOthersAhead) {
    const long now = socket_.handle().Unsent();
    if (now < 0) return SIZE_MAX;
    unsent = static_cast<std::size_t>(now);
    unsent_seen_ = unsent;
    handed_seen_ = socket_.Handed();
  }
  const std::size_t ahead = unsent + socket_.Unwritten();
  return ahead >= kOthersAhead ? 0 : kOthersAhead - ahead;
}

bool CServerThread::TakeReplies(std::vector<Reply>& taken, std::size_t budget, std::size_t* released,
                                std::size_t others, bool* held) {
  bool request_return = false;
  *released = 0;
  *held = false;
  std::size_t bytes = 0;
  std::size_t others_taken = 0;
  // Whether the others' messages have room for one more.
  auto others_fit = [&]() {
    if (others_taken < others) return true;
    *held = true;
    return false;
  };
  // Whether the window lets one more reply go; "RequestReturn" is due once it is full.
  auto window_takes = [&]() REQUIRES(lock_) {
    if (flowMode_ == "N") return true;
    if (sentSinceAck_ >= window_) {
      if (sentSinceAck_ == window_) {
        request_return = true;
        ++sentSinceAck_;
      }
      return false;
    }
    ++sentSinceAck_;
    return true;
  };
  auto take = [&](Reply& reply) REQUIRES(lock_) {
    if (reply.others) others_taken += reply.bytes();
    bytes += reply.bytes();
    Uncount(reply);
    taken.push_back(std::move(reply));
  };
  // The changes, its own answers and the instant messages take turns of at most kTurn bytes
  // each (at least one reply): the changes queued before an answer leave first while they
  // are few, and however many of them wait it leaves behind a turn of them at most.
  for (bool more = true; more && bytes < budget && !request_return;) {
    more = false;
    for (const std::size_t end = std::min(budget, bytes + kTurn); bytes < end && !request_return;) {
      Reply* change = ChangeFront();
      if (change == nullptr || !others_fit() || !window_takes()) break;
      take(*change);
      if (!first_.empty()) {
        first_.pop_front();
      } else {
        changes_.replies.pop_front();
      }
      more = true;
    }
    for (const std::size_t end = std::min(budget, bytes + kTurn); bytes < end && !request_return;) {
      Segment* segment = OwnFront();
      if (segment == nullptr) break;
      const bool none_first = first_.empty();
      if (!OwnReady(*segment)) {
        // The changes of its row just put first go now, and then it.
        more = more || (none_first && !first_.empty());
        break;
      }
      if (!window_takes()) break;
      segment->own -= std::min(segment->own, segment->replies.front().bytes());
      take(segment->replies.front());
      segment->replies.pop_front();
      more = true;
    }
    for (const std::size_t end = std::min(budget, bytes + kTurn);
         !instants_.replies.empty() && bytes < end && !request_return && others_fit() && window_takes();) {
      take(instants_.replies.front());
      instants_.replies.pop_front();
      more = true;
    }
  }
  if (bytes > 0) {
    Reassess();
    part_freed_.notify_all();
  }
  if (reply_count_ == 0) {
    if (held_peak_ >= kLargeQueue) *released = held_peak_;
    held_peak_ = 0;
  }
  return request_return;
}

bool CServerThread::Sendable() {
  const bool window = flowMode_ == "N" || sentSinceAck_ <= window_;
  if (!instants_.replies.empty() || ChangeFront() != nullptr) return window;
  Segment* segment = OwnFront();
  return segment != nullptr && OwnReady(*segment) && window;
}

bool CServerThread::SendReplies() {
  // Taken and written under the socket's write lock, so that a reader that sends meanwhile
  // never puts a later reply before these. A piece at a time, as far as the socket takes
  // it now and at most kWakeBudget in one wake-up: what is taken from the queue and not yet
  // written stays one piece, and the queue keeps the rest.
  plat::RecursiveLock writing(socket_.writeLock());
  std::size_t budget = kWakeBudget;
  for (;;) {
    if (socket_.Unwritten() > 0) {
      const std::size_t before = socket_.Unwritten();
      bool failed = false;
      const bool done = socket_.Flush(false, &failed);
      if (failed) {
        // A write that failed ends the connection: what it held stays unsent, for the log.
        socket_.OnClosed();
        return false;
      }
      const std::size_t written = before - socket_.Unwritten();
      budget -= std::min(budget, written);
      if (!done) return true;
      plat::MutexLock hold(lock_);
      writing_bytes_ = 0;
    }
    if (budget == 0) {
      plat::MutexLock hold(lock_);
      return socket_.Streaming() || Sendable();
    }
    // A download being written goes first; what is queued waits behind it.
    if (socket_.Streaming()) {
      socket_.StreamDownload(kWriteChunk);
      continue;
    }
    std::vector<Reply> taken;
    std::size_t released;
    bool request_return;
    bool held;
    const std::size_t others = OthersRoom();
    {
      plat::MutexLock hold(lock_);
      request_return = TakeReplies(taken, std::min(budget, kWriteChunk), &released, others, &held);
      for (const Reply& reply : taken) writing_bytes_ += reply.bytes();
    }
    // Others' messages that wait for room in the send queue leave as it drains.
    if (taken.empty() && !request_return) return held;
    for (const Reply& reply : taken) socket_.AppendFrame(reply.size, *reply.wire, reply.Tail());
    if (request_return) socket_.AppendWord("RequestReturn");
    taken.clear();
    plat::NoteReleased(released);
  }
}

void CServerThread::SendNow() {
  // The worker writes now, or a write could not finish: the worker sends the rest.
  if (!socket_.writeLock().TryLock()) {
    WakeToSend();
    return;
  }
  plat::RecursiveLock writing(socket_.writeLock(), std::adopt_lock);
  // A download being written goes first: the worker writes what waits behind it.
  bool done = !socket_.Streaming() && socket_.Flush(false);
  bool held = false;
  while (done) {
    std::vector<Reply> taken;
    bool request_return;
    std::size_t released;
    const std::size_t others = OthersRoom();
    {
      plat::MutexLock hold(lock_);
      request_return = TakeReplies(taken, kWriteChunk, &released, others, &held);
    }
    for (const Reply& reply : taken) socket_.AppendFrame(reply.size, *reply.wire, reply.Tail());
    if (request_return) socket_.AppendWord("RequestReturn");
    const bool none = taken.empty() && !request_return;
    taken.clear();
    plat::NoteReleased(released);
    if (none) break;
    done = socket_.Flush(false);
  }
  writing.Unlock();
  // What the socket did not take now is the worker's to send, as are others' messages that
  // wait for room in its send queue.
  if (!done || held) PostCommand(WorkerCommand::Wake);
}

void CServerThread::WakeToSend() {
  {
    plat::MutexLock hold(lock_);
    // A full window waits for the client's "AnswerReturn", which sends on by itself.
    if (flowMode_ != "N" && sentSinceAck_ > window_) return;
  }
  PostCommand(WorkerCommand::Wake);
}

void CServerThread::PostCommand(WorkerCommand command) {
  int old_posts;
  {
    plat::MutexLock hold(lock_);
    old_posts = pendingPosts_;
    if (pendingPosts_ < kMaxPendingPosts) ++pendingPosts_;
    if (command != WorkerCommand::Wake) commands_.push_back(command);
  }
  // A send that waits on a full socket must not keep an ending worker from its end.
  if (command == WorkerCommand::End) socket_.AbortSends();
  if (old_posts < kMaxPendingPosts) wakeup_.Signal();
}

void CServerThread::OnThreadCommand() {
  wakeup_.Drain();
  std::vector<WorkerCommand> commands;
  {
    plat::MutexLock hold(lock_);
    pendingPosts_ = 0;
    commands.swap(commands_);
  }
  if (GetStatus() == WorkerStatus::Working) {
    SendReplies();
    ResumeParked();
  }
  for (WorkerCommand command : commands) {
    if (command == WorkerCommand::End) {
      EndSession();
      return;
    }
    if (command == WorkerCommand::CheckSocket) socket_.CheckSocket();
  }
}

void CServerThread::EndSession() {
  if (ended_) return;
  const bool had_client = GetStatus() == WorkerStatus::Working;
  SetStatus(WorkerStatus::Ending);
  std::vector<ReplyQueue> unsent;
  std::size_t unsent_bytes = 0;
  {
    // Nothing more starts; a read that runs still uses the connection until it ends.
    std::function<void(bool)> parked;
    {
      plat::MutexLock hold(lock_);
      closing_ = true;
      if (stranger_) {
        stranger_ = false;
        pool_.LeaveStrangers(stranger_address_, socket_.serial);
      }
      ClearRequests();
      part_freed_.notify_all();
      parked = std::move(parked_);
      parked_ = nullptr;
    }
    // A parked read ends with the connection.
    if (parked) parked(true);
    plat::MutexLock hold(lock_);
    // A read still waiting for a thread to take it up is dropped, not waited for.
    int waits = kHandedWaits;
    if (handed_read_ && handed_read_->compare_exchange_strong(waits, kHandedDropped)) read_running_ = false;
    handed_read_.reset();
    read_ended_.wait(hold.native(), [this]() REQUIRES(lock_) { return !read_running_; });
    // The replies that will never leave, freed below outside the lock.
    unsent_bytes = reply_bytes_;
    DropAll(unsent);
    Reassess();
    held_peak_ = 0;
  }
  unsent.clear();
  plat::NoteReleased(unsent_bytes);
  if (pool_.settings().endHook) pool_.settings().endHook();
  // Out of the pool before the socket closes: once its peer sees the end, no pass can
  // reach the connection any more (a login whose check ends later finds it gone).
  const SessionEnd session = pool_.RemoveThread(this);
  socket_.OnClosed();
  // A connection that never had a session has no logout to report (the logout ignores
  // account set 0): posting one would only wake the main thread and a lane, once for
  // every connect of a storm. Read as the worker left the pool, the user and the account
  // set are those of a login that ended before; one that ends after finds the connection
  // gone and reports its own logout (CConnectionPool::UpdateSession), so that the session
  // it replaced is the one reported here.
  if (pool_.settings().leftHook) pool_.settings().leftHook();
  if (had_client && session.accountSet != 0) {
    pool_.ReportSessionEnd(SessionEnd{WithoutLeadingBlanks(session.user), session.accountSet});
  }
  ended_ = true;
}

std::size_t CServerThread::WaitingReplies() {
  plat::MutexLock hold(lock_);
  return reply_count_;
}
