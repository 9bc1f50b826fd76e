#include "net/server_thread.h"

#include <vector>

#include "message/text_utils.h"
#include "net/connection_pool.h"
#include "net/frame.h"
#include "platform/socket.h"

namespace {

constexpr int kMaxPendingPosts = 3;
constexpr int kDefaultWindow = 1000;
constexpr int kMaxDismissedInARow = 64;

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

CServerThread::~CServerThread() = default;

void CServerThread::Run() {
  AttachListener();
  while (!ended_ && GetStatus() == "L") {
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
    std::vector<int> ready = plat::WaitReadable(
        {wakeup_.fd(), socket_.handle().fd()},
        socket_.UnfinishedFrameWait(std::chrono::steady_clock::now(), unfinished_limit));
    for (int index : ready) {
      if (index == 0) OnThreadCommand();
      if (ended_) return;
      if (index == 1) {
        socket_.ReceiveFrames();
        if (socket_.Refused()) pool_.ReportClosedPeer(socket_.PeerAddress(), CPeerReport::kBadHeader);
        if (socket_.PeerClosed() || socket_.Refused()) {
          EndSession();
          return;
        }
      }
    }
    if (socket_.UnfinishedFrameWait(std::chrono::steady_clock::now(), unfinished_limit).count() == 0) {
      pool_.ReportClosedPeer(socket_.PeerAddress(), CPeerReport::kUnfinishedFrame);
      EndSession();
      return;
    }
    // A failed send closed the socket: the client is gone, so is its session.
    if (!ended_ && !socket_.handle().IsOpen()) EndSession();
  }
}

void CServerThread::AttachListener() { SetStatus("L"); }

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
  plat::TcpSocket client;
  if (listener == nullptr) return;
  // A connection not worth serving is let go at once and the worker takes the next one:
  // no thread is woken for a peer that has left again, or whose first bytes start no
  // frame. After a run of them the worker looks at its commands again (an end).
  for (int taken = 0;; ++taken) {
    if (taken == kMaxDismissedInARow || !listener->Accept(client)) return;
    if (WorthServing(client)) break;
  }
  socket_.Attach(std::move(client));
  SetStatus("W");
  pool_.EnsureListener();
}

std::string CServerThread::GetStatus() {
  std::lock_guard<std::mutex> hold(lock_);
  return status_;
}

void CServerThread::SetStatus(const std::string& status) {
  std::lock_guard<std::mutex> hold(lock_);
  status_ = status;
}

void CServerThread::SetFlowMode(const std::string& mode) {
  std::lock_guard<std::mutex> hold(lock_);
  flowMode_ = mode;
}

void CServerThread::EnqueueRequest(const std::string& text) {
  if (text == "AnswerReturn") {
    {
      std::lock_guard<std::mutex> hold(lock_);
      sentSinceAck_ = 0;
      last_progress_ = std::chrono::steady_clock::now();
    }
    SendReplies();
    return;
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    requests_.push_back(text);
  }
  pool_.PostToMain(" ");
}

size_t CServerThread::ProcessRequests(size_t limit) {
  size_t served = 0;
  CConnectionHandler* handler = pool_.handler();
  while (served < limit && !socket_.paused) {
    std::string text;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (requests_.empty()) break;
      text = std::move(requests_.front());
      requests_.pop_front();
    }
    CMessageRecord message;
    message.FromWireText(text);
    if (handler != nullptr && handler->MustWait(socket_, message)) {
      // This request and the ones behind it keep their turn for a later pass.
      std::lock_guard<std::mutex> hold(lock_);
      requests_.push_front(std::move(text));
      break;
    }
    ++served;
    // One request that fails in a way its handler did not foresee must not end the pass,
    // the other connections' requests or the server.
    try {
      socket_.OnMessage(message);
    } catch (const std::exception& e) {
      pool_.Log("request " + message.msgcode + " " + message.msgtype + " from " + socket_.PeerAddress() +
                " failed: " + e.what());
    }
  }
  return served;
}


void CServerThread::QueueReply(CMessageRecord& message) {
  if (message.size != kSizeEnciphered) message.size = kSizeScrambled;
  auto wire = std::make_shared<std::string>();
  message.ToWireText(*wire);
  QueueWire(message.size, std::move(wire), true);
}

void CServerThread::QueueWire(int32_t size, std::shared_ptr<const std::string> wire, bool wake) {
  const CNetSettings& limits = pool_.settings();
  std::size_t refused_count = 0;
  std::size_t refused_bytes = 0;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (replies_refused_) return;
    reply_bytes_ += wire->size();
    replies_.push_back(Reply{size, std::move(wire)});
    const bool over = replies_.size() > limits.maxWaitingReplies || reply_bytes_ > limits.maxWaitingBytes;
    if (over && std::chrono::steady_clock::now() - last_progress_ >= limits.maxReplyStall) {
      replies_refused_ = true;
      refused_count = replies_.size();
      refused_bytes = reply_bytes_;
      replies_.clear();
      reply_bytes_ = 0;
    }
  }
  if (refused_count == 0) {
    if (wake) PostCommand(" ");
    return;
  }
  pool_.Log("connection " + socket_.PeerAddress() + " closed: " + std::to_string(refused_count) +
            " replies (" + std::to_string(refused_bytes) +
            " bytes) wait for a client that takes none of them");
  PostCommand("KK");
}

void CServerThread::SendReplies() {
  std::vector<Reply> taken;
  bool request_return = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    while (!replies_.empty()) {
      if (flowMode_ != "N") {
        if (sentSinceAck_ >= window_) {
          if (sentSinceAck_ == window_) {
            request_return = true;
            ++sentSinceAck_;
          }
          break;
        }
        ++sentSinceAck_;
      }
      reply_bytes_ -= replies_.front().wire->size();
      taken.push_back(std::move(replies_.front()));
      replies_.pop_front();
    }
  }
  // Written outside the lock: a slow client never holds up the main thread's queueing.
  for (const Reply& reply : taken) socket_.SendWireText(reply.size, *reply.wire);
  if (request_return) socket_.SendRequestReturn();
  if (!taken.empty()) {
    std::lock_guard<std::mutex> hold(lock_);
    last_progress_ = std::chrono::steady_clock::now();
  }
}

void CServerThread::WakeToSend() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // A full window waits for the client's "AnswerReturn", which sends on by itself.
    if (flowMode_ != "N" && sentSinceAck_ > window_) return;
  }
  PostCommand(" ");
}

void CServerThread::PostCommand(const std::string& command) {
  int old_posts;
  {
    std::lock_guard<std::mutex> hold(lock_);
    old_posts = pendingPosts_;
    if (pendingPosts_ < kMaxPendingPosts) ++pendingPosts_;
    if (command.size() > 1) commandText_ += ";" + command;
  }
  // A send that waits on a full socket must not keep an ending worker from its end.
  if (command == "KK") socket_.AbortSends();
  if (old_posts < kMaxPendingPosts) wakeup_.Signal();
}

void CServerThread::OnThreadCommand() {
  wakeup_.Drain();
  std::string commands;
  {
    std::lock_guard<std::mutex> hold(lock_);
    pendingPosts_ = 0;
    commands.swap(commandText_);
  }
  if (GetStatus() == "W") SendReplies();
  while (!commands.empty()) {
    std::string token = NextToken(commands, ";");
    if (token == "KK") {
      EndSession();
      return;
    }
    if (token == "CheckSocket") socket_.CheckSocket();
  }
}

void CServerThread::EndSession() {
  if (ended_) return;
  const bool had_client = GetStatus() == "W";
  SetStatus("D");
  socket_.handle().Close();
  pool_.RemoveThread(this);
  // A connection that never had a session has no logout to report (the logout ignores
  // account set 0): posting one would only wake the main thread for a pass, once for
  // every connect of a storm. Read after RemoveThread, the account set includes a login
  // served by the last pass that could reach this worker.
  if (had_client && socket_.accountSet.load() != 0) {
    pool_.PostToMain("22" + WithoutLeadingBlanks(socket_.GetSessionUser()) + "," +
                     std::to_string(socket_.accountSet.load()));
  }
  ended_ = true;
}

std::size_t CServerThread::WaitingReplies() {
  std::lock_guard<std::mutex> hold(lock_);
  return replies_.size();
}
