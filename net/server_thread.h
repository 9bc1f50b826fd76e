// The worker of one client connection. It does only socket input and output: it waits
// for its client on the shared listening socket, assembles frames, queues received
// messages for the main thread, sends the replies that the main thread queues for it in
// windows of replies, and ends the session when the connection closes or it is told to.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "net/server_socket.h"
#include "platform/wakeup.h"

class CConnectionPool;

class CServerThread {
 public:
  explicit CServerThread(CConnectionPool& pool);
  ~CServerThread();
  CServerThread(const CServerThread&) = delete;
  CServerThread& operator=(const CServerThread&) = delete;

  // The thread body: wait for a client, serve it, end. Returns when the session ended.
  void Run();
  // Status "L": wait on the shared listening socket.
  void AttachListener();
  // Takes a waiting client when there is one: status "W", then the pool starts the next
  // listener. A failed accept leaves the worker listening, and so does a connection that
  // is not worth serving (WorthServing).
  void AcceptClient();

  // "" new, "L" listening, "W" working, "D" ending. Any thread.
  std::string GetStatus();
  void SetStatus(const std::string& status);
  // "N" turns flow control of replies off for the rest of the connection. Any thread.
  void SetFlowMode(const std::string& mode);

  // Worker: one received message text, or the acknowledgement "AnswerReturn".
  void EnqueueRequest(const std::string& text);
  // Main thread, inside the pool's pass: serves queued requests in arrival order, at most
  // `limit` of them, and stops early while the connection is paused. Returns how many.
  size_t ProcessRequests(size_t limit);
  // Any thread: queues a reply; its `size` becomes -200 unless it is -100.
  void QueueReply(CMessageRecord& message);
  // The same for a reply already rendered as wire text with its final size, which may be
  // shared by the queues of many connections (one change for all its receivers). Without
  // `wake` the worker is not woken: the caller, queueing many replies, wakes it once
  // afterwards with WakeToSend.
  void QueueWire(int32_t size, std::shared_ptr<const std::string> wire, bool wake);
  // Any thread: wakes the worker to send what is queued, unless its window is full and
  // "RequestReturn" already sent: the client's "AnswerReturn" then sends on.
  void WakeToSend();
  // Worker: sends what the window allows, then "RequestReturn" once when replies wait.
  void SendReplies();
  // Any thread: stores a command ("KK" ends the session, "CheckSocket" reads the socket;
  // " " only wakes) and wakes the worker, with at most three wake-ups outstanding.
  void PostCommand(const std::string& command);
  // Worker: at each wake-up, sends replies and carries out the stored commands.
  void OnThreadCommand();
  // Worker: closes the connection, leaves the pool and reports the logout of its session
  // to the main thread. The worker is finished afterwards (Ended()).
  void EndSession();
  bool Ended() const { return ended_; }

  CServerSocket& socket() { return socket_; }
  CConnectionPool& pool() { return pool_; }
  // The descriptor the worker waits on besides its socket.
  plat::Wakeup& wakeup() { return wakeup_; }
  // Replies queued and not yet taken for sending.
  std::size_t WaitingReplies();

 private:
  int listenFd() const;
  // False for a connection just accepted that its peer has already ended, or whose first
  // bytes start no frame (that one is reset and reported).
  bool WorthServing(plat::TcpSocket& client);

  struct Reply {
    int32_t size;
    std::shared_ptr<const std::string> wire;
  };

  CConnectionPool& pool_;
  std::mutex lock_;
  std::deque<std::string> requests_;
  std::deque<Reply> replies_;
  std::size_t reply_bytes_ = 0;
  bool replies_refused_ = false;
  // When the client last took replies (a batch written, or "AnswerReturn" received).
  std::chrono::steady_clock::time_point last_progress_ = std::chrono::steady_clock::now();
  int sentSinceAck_ = 0;
  int window_;
  std::string commandText_;
  int pendingPosts_ = 0;
  std::string status_;
  std::string flowMode_;
  bool ended_ = false;
  plat::Wakeup wakeup_;
  CServerSocket socket_;
};
