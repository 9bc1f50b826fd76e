// The socket of one client connection as the server sees it: frames become queued
// requests and file-transfer steps, requests served in a pass on their lane's thread go to
// the login or the dispatcher of the layer above, replies go to the worker's queue. It holds
// the session context that the login fixes.
#pragma once

#include <atomic>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "net/gen_socket.h"
#include "net/session_context.h"

class CServerThread;
class CUploadFolder;
class CServerSocket;

// What the session layer plugs into the transport. Every call runs inside a pass, on the
// thread of its lane (the set's thread, or lane 0's thread for the requests that name no
// set), which keeps the connection passed in (by reference) until it ends; the calls about
// reads say where they run.
class CConnectionHandler {
 public:
  virtual ~CConnectionHandler() = default;
  // The passes of different lanes are apart: each has its own group commit and what its
  // requests send. Lane n serves account set n (1..19), lane 0 the requests that name none.
  static constexpr int kLanes = 20;
  // A pass of `lane` begins, before its first request; it ends after its last one. What
  // the requests of the pass send may wait until EndPass (group commit).
  virtual void BeginPass(int /*lane*/) {}
  virtual void EndPass(int /*lane*/) {}
  // The lane of a request, 0..kLanes-1: asked under the connection's worker lock while no
  // earlier request of the connection is unanswered, so that its session stands still.
  virtual int LaneOf(CServerSocket& /*connection*/, const CMessageRecord& /*request*/) { return 0; }
  // Whether the lane has work of its own waiting beside its connections' requests (a
  // password check that may have ended): it then gets a pass also when no connection
  // asked for one.
  virtual bool LaneWaits(int /*lane*/) { return false; }
  // Before each of the lane's tasks (CConnectionPool::RunOnLane) that run between its
  // passes: when the first of the requests that wait for the lane at that moment arrived
  // ({}: none waits), so that the task keeps within what is left of their limits.
  virtual void BeforeTasks(int /*lane*/, std::chrono::steady_clock::time_point /*first_waiting*/) {}
  // Whether another thread holds the lane's account set (a tool): the lane's passes then
  // serve none of its requests, and run without the lane's lock.
  virtual bool LaneHeld(int /*lane*/) { return false; }
  // Inside a pass: the request about to be served is the last one that the pass knows
  // of (a hint: more may arrive while it runs).
  virtual void NextIsLast() {}
  // A message of msgtype "AD" and msgcode "LN".
  virtual void Login(CServerSocket& connection, CMessageRecord& request) = 0;
  // Every message whose msgtype is not "AD".
  virtual void Dispatch(CServerSocket& connection, CMessageRecord& request) = 0;
  // Whether a saved change of `accountSet` is to be offered to the connection.
  virtual bool WantsNotification(CServerSocket& connection, const CMessageRecord& change,
                                 int accountSet) = 0;

  // The requests that only read may be served beside the set's thread, each in its turn.
  // Any thread: whether the request is one of them. Its session is not looked at, since it
  // may change before the request's turn comes.
  virtual bool IsRead(const CMessageRecord& /*request*/) const { return false; }
  enum class ReadStart {
    Started,      // it runs; the handler ends it with CServerThread::ReadDone or ReturnToSetThread
    Done,         // there was nothing to do, or it has been served on the calling thread
    OnSetThread,  // it is served on the set's thread after all, in a pass
  };
  // A read's turn: every earlier request of the connection has been answered and nothing
  // else of it runs until the read ends. Called outside the passes, on the connection's
  // worker, a reader or the set's thread. `here`: the caller is the connection's worker,
  // and the handler may serve the read on it at once (Done) rather than hand it on.
  virtual ReadStart StartRead(CServerSocket& /*connection*/, const CMessageRecord& /*request*/, bool /*here*/) {
    return ReadStart::OnSetThread;
  }
  // On the connection's worker, about to wait for its client, after the handler asked for
  // it (CServerThread::WantIdle) since the last time: what the handler keeps for the
  // connection's reads on the worker may give back what it holds for them.
  virtual void Idle(CServerSocket& /*connection*/) {}
  // The set's thread, inside a pass: whether the connection's reads are served by the
  // set's thread itself (its account set has no readers), in their place among its requests.
  virtual bool ReadsOnSetThread(CServerSocket& /*connection*/) { return true; }
  // Whether the request has to wait (a tool holds the account set it concerns): it stays
  // queued, with the connection's requests behind it, for a later pass.
  virtual bool MustWait(CServerSocket& connection, const CMessageRecord& request) {
    (void)connection;
    (void)request;
    return false;
  }
};

// Per-connection state that the session layer keeps on the connection (its cursor slots,
// for example). Destroyed with the connection.
class CSessionExtension {
 public:
  virtual ~CSessionExtension() = default;
};

class CServerSocket;
// A counted reference to a connection: its worker, socket, queues and session stay until
// the last one goes. Whatever keeps a connection beyond the call that handed it over (a
// list, a queue, a job for another thread) keeps one of these; a plain pointer or
// reference is only passed down a call. docs/threads.md, "Who keeps a connection".
using ConnectionRef = std::shared_ptr<CServerSocket>;

class CServerSocket : public CGenSocket {
 public:
  explicit CServerSocket(CServerThread* owner);
  ~CServerSocket() override;

  // Session context: written by the login on the set's thread, read by the session layer
  // on the thread that serves the connection's request. Empty (and account set 0) until
  // the first accepted login.
  SessionContext session;
  // The session's account set as the worker reads it (file transfer, the end of the
  // connection); the login sets it together with `session`.
  std::atomic<int32_t> accountSet{0};
  std::unique_ptr<CSessionExtension> extension;
  // The set's thread: while set, passes take no request of this connection (its login or save
  // waits for a password check); whoever clears it posts a pass for what waits.
  bool paused = false;

  CServerThread* thread() const { return thread_; }
  // A reference that keeps this connection. A socket without a worker (a test's) is not
  // counted: its reference keeps nothing.
  ConnectionRef Ref();
  // Tells the connection apart from every other of the process's life, also from one
  // that later takes its place in memory: work that ends after the connection may have
  // gone finds it again by this (CConnectionPool::Find).
  const uint64_t serial;

  // Worker: one read, then every complete frame by its letter. 0 when the read gave
  // nothing, else 1. PeerClosed() tells whether the read found the connection ended;
  // Refused() whether the connection, having no session, sent bytes that start no frame
  // and is to be closed.
  int ReceiveFrames();
  bool PeerClosed() const { return peer_closed_; }
  // Worker: takes the complete frames that wait in the buffer, as a read does; `held_before`
  // the bytes held before the read (0: none).
  void TakeFrames(int held_before);
  // Whether the frames that follow wait, unread, for the answer of a login (a connection
  // without a session reads no further than one login at a time) or for the end of a
  // download being written.
  bool HoldsFrames() const;
  // Whether a download is being written: its pieces go out before anything else the
  // connection is sent. Any thread.
  bool Streaming() const { return streaming_.load(); }
  // Worker, with writeLock() held: adds the download's next pieces to what is to be written
  // until `room` bytes wait or the file ends (then its end frame, and the stream ends).
  void StreamDownload(std::size_t room) REQUIRES(writeLock());
  // Worker: whether TakeFrames left bytes in the buffer because of a login's wait.
  bool HeldBack() const { return held_back_; }
  bool Refused() const { return refused_; }
  // Worker: how long, at `now`, the unfinished frame of a connection without a session
  // may still wait for its rest when it may wait `limit` in all (0: no longer; -1: no
  // limit, because nothing unfinished is held or the connection has a session).
  std::chrono::milliseconds UnfinishedFrameWait(std::chrono::steady_clock::time_point now,
                                                std::chrono::milliseconds limit) const;
  // Acts on the frame just taken (ExtractFrame) by its letter.
  void HandleFrame();
  void CheckSocket();

  // The lane's thread, in a pass: routes one request (login, "EDB", or the dispatcher).
  int OnMessage(CMessageRecord& message) override;
  // The set's thread: the answer of a login of the connection has been queued
  // (CServerThread::LoginAnswered).
  void LoginAnswered();
  // Queues a reply to the worker; returns 1. Every message the server sends leaves here.
  int QueueReply(CMessageRecord& message);
  int SendMessage(CMessageRecord& message) override { return QueueReply(message); }

  // File transfer, on the worker, for connections with a session.
  int FileUploadBegin();
  int FileUploadEnd();
  int FileUploadWrite();
  int FileDownloadBegin();
  int FileDownloadEnd();
  int FileDownloadSend();

  // Whether `name` names a file directly inside the file folder.
  static bool IsPlainFileName(const std::string& name);

 private:
  std::chrono::milliseconds SendStallLimit() const override;
  int OutputShare() const override;
  void BytesTaken() override;
  int SendAnswer(char letter, bool yes);
  // Worker: queues the text of a request frame (a stranger's only when it may send it).
  void Enqueue(const std::string& text);
  // Opens the download file named by the frame (closing one left open) and answers
  // `answer` "Y" or "N".
  int OpenDownloadFile(std::FILE*& file, char answer);
  // The upload under way ends: its file goes (a cut), or takes its name (false when it
  // could not, its file gone).
  void DiscardUpload();
  bool PlaceUpload();
  std::string FilePath(const std::string& name) const;

  CServerThread* thread_;
  bool peer_closed_ = false;
  bool refused_ = false;
  bool held_back_ = false;  // TakeFrames stopped at a login's wait with bytes left
  // The upload under way (`uploadFile`): the name it is to take, its own file's name while
  // it is written (empty: it has none), and the bytes written (CNetSettings::maxUploadBytes).
  std::string upload_name_;
  std::string upload_own_;
  std::shared_ptr<CUploadFolder> upload_folder_;  // the count it took its bytes from
  std::size_t upload_bytes_ = 0;
  // The download being written (Streaming): the bytes of its file still to go.
  std::atomic<bool> streaming_{false};
  long download_left_ = 0;
  // When the first bytes of the frame still unfinished arrived.
  std::chrono::steady_clock::time_point unfinished_since_{};
};
