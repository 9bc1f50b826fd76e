// The worker of one client connection. It does only socket input and output: it waits
// for its client on the shared listening socket, assembles frames, queues received
// messages for the pass of their lane (on the set's thread, or lane 0's thread for the
// requests that name no set), sends the replies that the passes and the reads queue for it
// in windows of replies, and ends the session when the connection closes or it is told to.
//
// The requests that only read (the handler's IsRead) are started beside the set's thread,
// in their turn: one read runs at a time, and a request waits until every earlier one of
// the other kind has been answered (a read for the requests taken by a pass, whose answers
// leave after their pass; a request for the set's thread for the read). So the connection's
// answers leave in the order of its requests, and a read sees what they stored. A read
// whose turn comes as it arrives may run on the worker itself, which then answers it
// without waking any other thread. docs/threads.md says which thread owns what.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/front_queue.h"
#include "net/server_socket.h"
#include "platform/mutex.h"
#include "platform/wakeup.h"

class CConnectionPool;

// A worker's state: New, Listening on the shared socket, Working for its client, Ending.
enum class WorkerStatus { New, Listening, Working, Ending };

// What another thread asks of a worker: Wake only wakes it (to send), End ends its
// session, CheckSocket reads its socket.
enum class WorkerCommand { Wake, End, CheckSocket };

// Made only as a shared object (std::make_shared): the pool's list, the thread that runs
// it and every job handed to another thread keep it by ConnectionRef, and the last of them
// frees it.
class CServerThread : public std::enable_shared_from_this<CServerThread> {
  // The connection's own answers in segments: a reserved segment fills while its read runs
  // and holds back the changes queued after it until it is closed. The changes that other
  // clients' work sent it wait in a lane of their own, taking turns with its answers, in
  // the order that the client's copy of the rows needs: a change leaves after every answer
  // queued (or place reserved) before it, whose rows may be older than it; an answer that
  // carries rows leaves after the changes queued before it of those rows, whose data it
  // may be newer than (a read of one row after that row's changes, a listing or a
  // synchronisation after all). Answers that carry no rows (a save's "Y") wait for none.
  enum class Rows { None, Row, Any };
  struct Reply {
    int32_t size;
    std::shared_ptr<const std::string> wire;  // may be shared by many connections' queues
    // The rest of the message from `tail_at` on, kept where it was made (a result slot's
    // row, which the message carries without a copy); null: none.
    std::shared_ptr<const std::string> tail;
    std::size_t tail_at = 0;
    // What the entry counts in its share (plat::memory) while it is queued: itself, and its
    // text unless that counts itself (plat::memory::Counted). The rest it carries is a
    // result slot's row, counted with the slots.
    int share = 0;
    std::size_t counted = 0;
    // Sent by another client's work (an instant message, a change), not an answer to the
    // connection's own requests; `change`: a change, which passing the part closes.
    bool others = false;
    bool change = false;
    // A change queued behind the connection's own stream (a synchronisation's or a listing's
    // answers while they are made or pass the floor of its part, a download) that was being
    // written.
    bool behind = false;
    // Its place in the connection's order of what it was queued (Segment::seq for a
    // reserved segment's answers).
    uint64_t seq = 0;
    // A change: the table and key of its row (null: not known). An answer: the row it
    // carries alone, whose changes queued before it leave first (null: none, or `any_rows`,
    // it may carry rows of any table: all the changes queued before it leave first).
    std::shared_ptr<const std::string> row = nullptr;
    bool any_rows = false;
    std::string_view Tail() const { return tail ? std::string_view(*tail).substr(tail_at) : std::string_view(); }
    // What the entry holds: its text's room, the rest it carries, and the entry itself.
    std::size_t bytes() const { return wire->capacity() + Tail().size() + kEntryBytes; }
    static constexpr std::size_t kEntryBytes = sizeof(int32_t) + 2 * sizeof(std::shared_ptr<const std::string>) + sizeof(std::size_t);
  };
  // A segment's replies in their order, in chunks of 1 KiB; up to 17 KiB of room stays as
  // it empties, so that the replies that a busy set's changes pile up make and free nothing.
  using ReplyQueue = FrontQueue<Reply, 16, 15>;
  struct Segment {
    ReplyQueue replies;
    bool open = false;
    bool reserved = false;  // a read's place: what is queued after it waits for its answers
    std::size_t own = 0;    // the bytes of the connection's own answers in it
    // What its answers carry (Rows::Row: the row named by `row`), and since when: a
    // reserved segment's place, another's first reply that carries rows.
    Rows rows = Rows::None;
    std::shared_ptr<const std::string> row;
    uint64_t seq = 0;
  };

 public:
  explicit CServerThread(CConnectionPool& pool);
  ~CServerThread();
  CServerThread(const CServerThread&) = delete;
  CServerThread& operator=(const CServerThread&) = delete;

  // The thread body: wait for a client, serve it, end. Returns when the session ended.
  void Run();
  // Status Listening: wait on the shared listening socket.
  void AttachListener();
  // Takes a waiting client when there is one and has the pool start a worker of its own
  // for it (StartWorker); this one stays the listener, also after a failed accept and a
  // connection that is not worth serving (WorthServing).
  void AcceptClient();
  // A new worker takes the client that its listener accepted from `address`: status
  // Working, counted among the strangers' connections (admitted already).
  void TakeClient(plat::TcpSocket client, const std::string& address) EXCLUDES(lock_);
  // A worker whose thread could not be started gives its client and its count back.
  void Refuse() EXCLUDES(lock_);

  // Any thread.
  WorkerStatus GetStatus() EXCLUDES(lock_);
  // When the first request still queued arrived; {} when none is.
  std::chrono::steady_clock::time_point FirstArrival() EXCLUDES(lock_);
  void SetStatus(WorkerStatus status) EXCLUDES(lock_);
  // "N" turns flow control of replies off for the rest of the connection. Any thread.
  void SetFlowMode(const std::string& mode) EXCLUDES(lock_);

  // Worker: one received message text, or the acknowledgement "AnswerReturn".
  void EnqueueRequest(const std::string& text) EXCLUDES(lock_);
  // Worker: the handler hears once more that the worker is about to wait for its client
  // (CConnectionHandler::Idle), before it next does.
  void WantIdle() { idle_due_ = true; }
  // The set's thread: a login of the connection has been answered. One refused with no
  // other login under way makes a connection without a session a stranger's again, its
  // login limit counting from now. Any thread.
  void LoginAnswered() EXCLUDES(lock_);
  // Whether the connection, without a session, waits for the answer of a login: its worker
  // then reads nothing more of its socket. Any thread.
  bool WaitsForLogin() EXCLUDES(lock_);
  // The lane's thread, inside the pool's pass of `lane`: serves queued requests in arrival
  // order, at most `limit` of them, and stops early while the connection is paused, a
  // read's turn has come or the front request is another lane's. Returns how many; `more`
  // tells whether requests are left that a later pass of the lane must serve (behind the
  // limit, a paused request or a held account set). A request of another lane waits until
  // the requests taken by the lane before are answered (AfterPass), and then asks for a
  // pass of its own lane. `last`: no other connection follows in the pass, so the handler
  // hears of the request that empties the queue (CConnectionHandler::NextIsLast).
  size_t ProcessRequests(size_t limit, bool* more = nullptr, bool last = false, int lane = 0) EXCLUDES(lock_);
  // The lane's thread, after a pass has delivered what its requests sent: their answers are
  // queued (but for a request still paused), so a read waiting behind them may start.
  // True while a paused request is still to be answered.
  bool AfterPass() EXCLUDES(lock_);
  // A read of the handler's own (a login's synchronisation) begins now, as if its turn
  // had come; it ends with ReadDone. The set's thread, inside the pass of the request that
  // asks for it. False when the connection is ending: nothing begins.
  bool StartHeldRead() EXCLUDES(lock_);
  // The running read has ended, its answers queued; the next request's turn. Any thread.
  void ReadDone() EXCLUDES(lock_);
  // The running read is served on the set's thread after all (it writes), before
  // everything that came after it. Any thread.
  void ReturnToSetThread(const CMessageRecord& request) EXCLUDES(lock_);
  // A running read handed to a queue of other threads (the readers'), which may keep it
  // long before one takes it up: the ticket that the job carries. BeginHandedRead, on the
  // thread that takes it up, is false once the connection's end has dropped it meanwhile;
  // such a job touches nothing of the connection. The end waits for no read so dropped.
  using ReadTicket = std::shared_ptr<std::atomic<int>>;
  ReadTicket HandOverRead() EXCLUDES(lock_);
  static bool BeginHandedRead(const ReadTicket& ticket);

  // Any thread: queues a reply; its `size` becomes -200 unless it is -100.
  void QueueReply(CMessageRecord& message) EXCLUDES(lock_);
  // The same for a reply already rendered as wire text with its final size, which may be
  // shared by the queues of many connections (one change for all its receivers). Without
  // `wake` the worker is not woken: the caller, queueing many replies, wakes it once
  // afterwards with WakeToSend.
  // `tail`, when given, is the rest of the message from `tail_at` on (Reply::tail).
  // `rows`: the answer may carry rows of any table (a read served on the set's thread), so
  // it leaves after the changes queued before it; `row`: it carries that row alone (a save's
  // answer, RowKeyOf), and leaves after that row's changes queued before it.
  void QueueWire(int32_t size, std::shared_ptr<const std::string> wire, bool wake,
                 std::shared_ptr<const std::string> tail = nullptr, std::size_t tail_at = 0, bool rows = false,
                 std::shared_ptr<const std::string> row = nullptr) EXCLUDES(lock_);

  // Any thread: a place in the connection's part for a message of `bytes` that another
  // client sends (an instant message), or null when, with it, its unsent replies and the
  // places already given would pass the part. The place is kept until the holder is
  // dropped (once the message is queued, or its pass let it go), so that the messages of
  // one pass, queued only as it ends, are bounded together.
  std::shared_ptr<const void> TakesFromOthers(std::size_t bytes) EXCLUDES(lock_);
  // Any thread: queues a message that another client's work sent (an instant message, a
  // change), counted in the connection's part and in its own set's share as its answers
  // are. A change that takes such messages waiting for it past its part closes the
  // connection (logged; false returned): its client takes them slower than they come. An
  // instant message was let in by TakesFromOthers. The worker is not woken: the caller
  // wakes it (WakeToSend). `row`: a change's table and key (RowKeyOf), which a read of that
  // row waits for.
  bool QueueFromOthers(int32_t size, std::shared_ptr<const std::string> wire, bool instant,
                       std::shared_ptr<const std::string> row = nullptr) EXCLUDES(lock_);
  // Any thread: an answer of `bytes` made for the connection by a pass, which queues it as
  // the pass ends, counts as unsent in its part until the holder is dropped (once it is
  // queued, or its pass let it go), so that the pass serves none of its next requests once
  // the answers made pass the part.
  std::shared_ptr<const void> Making(std::size_t bytes) EXCLUDES(lock_);

  // A place in the reply queue kept for the answers of a read: what is queued after the
  // place was taken leaves after them.
  class Reservation {
   public:
    bool valid() const { return segment_ != nullptr; }

   private:
    friend class CServerThread;
    Segment* segment_ = nullptr;
  };
  // Any thread: takes a place at the end of the reply queue. Its answers leave after the
  // changes queued before it: those of the row that `row` names (a read by key; asked only
  // while changes wait) or, without one, all (a listing, a synchronisation, a query).
  Reservation Reserve(const std::function<std::shared_ptr<const std::string>()>& row = nullptr) EXCLUDES(lock_);
  // Any thread, before the place's answers are queued: they carry the row `row` names alone.
  void ReadsRow(const Reservation& place, std::shared_ptr<const std::string> row) EXCLUDES(lock_);
  // Any thread: appends a rendered reply to the place, waking the worker when `wake`;
  // false when the connection is ending, so that the read may stop.
  bool QueueReserved(const Reservation& place, int32_t size, std::shared_ptr<const std::string> wire, bool wake,
                     std::shared_ptr<const std::string> tail = nullptr, std::size_t tail_at = 0) EXCLUDES(lock_);
  // The same for many replies of one size at once (`wires` is emptied).
  bool QueueReserved(const Reservation& place, int32_t size, std::vector<std::shared_ptr<const std::string>>& wires,
                     bool wake) EXCLUDES(lock_);
  // A read that gives up its thread while the connection is over its part (a
  // synchronisation whose client takes nothing): `resume` runs on the worker once the
  // replies are back under its part (its client took some, or its set's share came
  // free), or with `ending` true as the
  // connection ends, and then carries on (parking again, or ending the read with
  // ReadDone). Any thread, by the read that runs.
  void ParkRead(std::function<void(bool ending)> resume) EXCLUDES(lock_);
  // A read that cannot give its thread up waits here while the connection is over its part;
  // false when the connection ends meanwhile (or its replies were refused). Any thread but
  // the worker's.
  bool WaitUnderPart() EXCLUDES(lock_);
  // Any thread: the place is complete; what it holds and what waits behind it may leave.
  void CloseReserved(Reservation& place) EXCLUDES(lock_);
  // Any thread holding the socket's write lock: the client took bytes of the connection's
  // output (a partial write counts), which is its progress (`last_progress_`).
  void NoteBytesTaken() { NoteProgress(); }
  // Any thread: wakes the worker to send what is queued, unless its window is full and
  // "RequestReturn" already sent: the client's "AnswerReturn" then sends on.
  void WakeToSend() EXCLUDES(lock_);
  // Worker, at each wake-up: writes what the window allows as far as the socket takes it
  // now, at most a bounded amount, and "RequestReturn" once when replies wait behind a full
  // window. True while output waits that the socket is to take later (the worker then
  // waits for its room beside its reads).
  bool SendReplies() EXCLUDES(lock_);
  // Any thread but the worker's: sends what the window allows as far as the socket takes
  // it without waiting; the worker sends the rest (and "RequestReturn").
  void SendNow() EXCLUDES(lock_);
  // Any thread: stores a command and wakes the worker, with at most three wake-ups
  // outstanding.
  void PostCommand(WorkerCommand command) EXCLUDES(lock_);
  // Worker: at each wake-up, sends replies and carries out the stored commands.
  void OnThreadCommand() EXCLUDES(lock_);
  // Worker: nothing more starts, waits for a read that runs, leaves the pool, closes the
  // socket (under its write lock) and reports the logout of its session to the main
  // thread (which has it carried out on the set's thread). The worker is finished
  // afterwards (Ended()); it is freed when the last reference to it goes.
  void EndSession() EXCLUDES(lock_);
  bool Ended() const { return ended_; }

  CServerSocket& socket() { return socket_; }
  CConnectionPool& pool() { return pool_; }
  // The descriptor the worker waits on besides its socket.
  plat::Wakeup& wakeup() { return wakeup_; }
  // Replies queued and not yet taken for sending.
  std::size_t WaitingReplies() EXCLUDES(lock_);
  // Whether the connection's own unsent answers pass its part of its account set's share
  // (CNetSettings::connectionPart); its next requests wait meanwhile. Any thread.
  bool OverPart() EXCLUDES(lock_);
  // Whether any kind of its outbox passes its part (Charged): once its client has taken
  // none of it for the part's limit, the connection is closed. Any thread.
  bool OutboxOverPart() EXCLUDES(lock_);
  // What the connection makes the server hold for it: its unsent replies and its waiting
  // requests. Any thread.
  std::size_t Holds() EXCLUDES(lock_);
  // Whether its client has taken none of its output for the part's limit while output
  // waits for it. Any thread.
  bool TakesNothing() EXCLUDES(lock_);
  // Closes the connection for its share, logged with `why` (empty: as one whose client
  // takes none of what passes its part); false when it ends already.
  bool CloseForShare(const std::string& why) EXCLUDES(lock_);

  // Worker, also inside its writes: how long a stranger's connection may still wait for a
  // login (0: no longer; -1: no limit, the connection has a session or a login under way).
  std::chrono::milliseconds LoginWait(std::chrono::steady_clock::time_point now) EXCLUDES(lock_);

 private:
  int listenFd() const;
  // False for a connection just accepted that its peer has already ended, or whose first
  // bytes start no frame (that one is reset and reported).
  bool WorthServing(plat::TcpSocket& client);

  struct Request {
    CMessageRecord message;
    bool read = false;  // may run beside the set's thread
    // What it holds while it waits, counted in the connection's part and in `share`.
    std::size_t bytes = 0;
    int share = 0;
  };
  // With lock_ held: a request joins the queue (at its end, or at its front) or leaves it,
  // counted in and out (requests_bytes_, its share).
  void PushRequest(Request request, bool front) REQUIRES(lock_);
  Request PopRequest() REQUIRES(lock_);
  void ClearRequests() REQUIRES(lock_);
  // With lock_ held: whether the waiting requests with the unsent replies pass the
  // connection's part, so that its socket is read no further until requests are served
  // (while the client owes its "AnswerReturn", which comes behind them, only once the
  // waiting requests alone pass the part).
  bool ReadingPaused() REQUIRES(lock_);
  bool ReadingPausedNow() EXCLUDES(lock_);
  // With lock_ held: its part now (CNetSettings::connectionPart, or the floor while its
  // set's share is spent).
  std::size_t CurrentPart() REQUIRES(lock_);
  // With lock_ held through `hold`: starts what the front request's turn allows (a read,
  // or the pass of its lane), and returns with the lock given back. It may release the
  // lock for the handler; once the running read has ended no member is touched after the
  // lock is given up. `here`: a read may run on the calling thread (the worker's own, as a
  // request arrives).
  void Advance(plat::MutexLock& hold, bool here) RELEASE(lock_);
  // With lock_ held: counts a reply in and queues it at the end of `segment`, or closes the
  // connection when its client has stopped taking them (true: refused). A message of
  // others' that waits behind the connection's own stream is marked so (Reply::behind).
  bool Admit(Segment& segment, Reply& reply, std::size_t* refused_count, std::size_t* refused_bytes) REQUIRES(lock_);
  // With lock_ held: what counts in the connection's outbox now, by kind: its own answers
  // (those being written too), and the instant messages and changes that other clients'
  // work sent it. The changes queued behind its own synchronisation, listing or download
  // count only in its set's share until they are sent, while its client takes its stream,
  // and here too once it has taken nothing for the part's limit (an instant message always
  // counts: past its part it is not taken).
  struct Outbox {
    std::size_t own = 0, instants = 0, changes = 0;
    std::size_t behind = 0;  // the others' messages that wait behind its own stream
  };
  Outbox Charged() REQUIRES(lock_);
  // With lock_ held: whether its own answers (with `making` more) pass its part now: its
  // next requests wait, a synchronisation gives its thread up.
  bool OwnPassesPart(std::size_t making = 0) REQUIRES(lock_);
  // With lock_ held: a reply leaves the queue (taken to be written, or dropped).
  void Uncount(const Reply& reply) REQUIRES(lock_);
  // With lock_ held: takes the replies that may leave now; true when the window has just
  // filled with replies waiting ("RequestReturn" is due).
  // At most about `budget` bytes of them are taken at once (at least one reply), so that
  // what waits to be written stays one piece of a connection's output.
  // A queue that this take empties after it held kLargeQueue or more sets `released` to what
  // it held at most, for a note once the taken replies are freed (plat::NoteReleased);
  // otherwise 0.
  // Of the others' messages (changes, instant messages) it takes at most `others` bytes,
  // and sets `held` when one waits for that room.
  bool TakeReplies(std::vector<Reply>& taken, std::size_t budget, std::size_t* released, std::size_t others,
                   bool* held) REQUIRES(lock_);
  // Holding the socket's write lock: how much of others' messages may be written now. The
  // system's send queue keeps at most kOthersAhead unsent, so that an answer queued behind
  // them leaves behind that much at most (and what its client's side holds).
  std::size_t OthersRoom() REQUIRES(socket_.writeLock());
  // With lock_ held: whether a reply may be taken now (none behind an open place, the
  // window open or "RequestReturn" due).
  bool Sendable() REQUIRES(lock_);
  // With lock_ held: the first segment of own answers with one to send (null: none), the
  // empty segments before it let go; whether its front may leave now (the changes it
  // waits for gone: those of its row are put first, in `first_`); the change that may
  // leave now (null: none); the place in order of the first own answer not yet taken.
  Segment* OwnFront() REQUIRES(lock_);
  bool OwnReady(Segment& segment) REQUIRES(lock_);
  Reply* ChangeFront() REQUIRES(lock_);
  uint64_t OwnSeq() REQUIRES(lock_);
  // With lock_ held: the changes of `row` queued before `seq` move to `first_`.
  void ChangesOfRowFirst(const std::string& row, uint64_t seq) REQUIRES(lock_);
  // With lock_ held: gives back what the lanes hold (uncounted), for freeing outside the lock.
  void DropAll(std::vector<ReplyQueue>& unsent) REQUIRES(lock_);
  // Worker: how long output that waits unwritten may still wait for its client to take
  // some of it (0: no longer; -1: no limit, none waits).
  std::chrono::milliseconds SendWait(std::chrono::steady_clock::time_point now) EXCLUDES(lock_);
  void Refused(std::size_t count, std::size_t bytes, bool part) EXCLUDES(lock_);
  // With lock_ held: marks the connection's replies refused, once: false when they already
  // were (their close is logged and under way), so that each close is logged once, whichever
  // of the worker and a thread queueing to it finds it first.
  bool MarkRefused(bool part) REQUIRES(lock_);
  // Gives back a place that TakesFromOthers gave.
  void GiveBackPlace(std::size_t bytes) EXCLUDES(lock_);
  // With lock_ held: whether the unsent replies (with `making` more) pass the connection's
  // part now.
  bool PassesPart(std::size_t making = 0) REQUIRES(lock_);
  // Gives back what Making counted.
  void Made(std::size_t bytes) EXCLUDES(lock_);
  void Reassess() REQUIRES(lock_);
  // With lock_ held: over its part, its client has taken none of its replies for the part's
  // limit (CNetSettings::partStall), counted from its last progress, the start of its wait
  // and the last time it waited for its set's allowance with its client's answer perhaps
  // unread in its socket (within one limit of the later of the first two: at most twice
  // the limit in all).
  bool PartStalled() REQUIRES(lock_);
  std::chrono::steady_clock::time_point StallSince() REQUIRES(lock_);
  // Worker: how long it may wait before it looks at its part again (-1: no need), and
  // whether the connection is to be closed for it now (logged).
  std::chrono::milliseconds PartWait() EXCLUDES(lock_);
  bool ClosedForPart() EXCLUDES(lock_);
  // Worker: runs the parked read on when its client has taken enough.
  void ResumeParked() EXCLUDES(lock_);
  // Whether a request of the connection waits for memory: the connection is over its part.
  // Only its own requests wait: the other connections of its set are served meanwhile.
  bool WaitsForMemory() REQUIRES(lock_);
  // Worker: what its peer has read of the bytes written to it (the socket's unacknowledged
  // bytes shrinking since the worker last looked) is its progress, as a write is.
  void NoteAcknowledged();
  // Worker: a connection whose client has taken every byte it was sent, its own bytes
  // waiting unread because the worker stopped reading them while its set's share is spent,
  // is held by the server, not by its client: the part's limit counts from no earlier
  // (held_by_server_), and the set's connections that take nothing are closed.
  void NoteHeldByServer();
  // Worker: logs a connection closed because its peer took none of its answers for the
  // limit (one without a session, by its address, as the other bad peers).
  void ReportUnreadAnswers();
  // Logs the close of a connection over its part whose client took none of its `count`
  // replies (`bytes`) for the part's limit.
  void LogPartClose(std::size_t count, std::size_t bytes);

  CConnectionPool& pool_;
  // Taken inside the socket's write lock (the replies are taken under it as they are
  // written), never around it; the pool names it in the order of its own locks.
  friend class CConnectionPool;
  plat::Mutex lock_ ACQUIRED_AFTER(socket_.writeLock());
  std::deque<Request> requests_ GUARDED_BY(lock_);
  std::size_t requests_bytes_ GUARDED_BY(lock_) = 0;
  int set_thread_taken_ GUARDED_BY(lock_) = 0;  // taken by a pass of its lane, answers not yet all queued
  int taken_lane_ GUARDED_BY(lock_) = 0;  // the lane whose pass took them
  bool read_running_ GUARDED_BY(lock_) = false;
  ReadTicket handed_read_ GUARDED_BY(lock_);  // the running read's, while it waits in a queue
  bool closing_ GUARDED_BY(lock_) = false;  // the connection ends: nothing more starts
  std::condition_variable read_ended_;
  std::condition_variable part_freed_;  // the client took replies, or the connection ends
  std::deque<Segment> replies_ GUARDED_BY(lock_);  // in sending order
  // The instant messages that other clients sent it, in a lane of their own: none of its
  // answers waits behind them, and they wait behind none of its streams.
  Segment instants_ GUARDED_BY(lock_);
  // The changes that other clients' work sent it; `first_`: those taken out of it to leave
  // before the answer, queued after them, that reads their row.
  Segment changes_ GUARDED_BY(lock_);
  std::deque<Reply> first_ GUARDED_BY(lock_);
  uint64_t seq_ GUARDED_BY(lock_) = 0;  // the last place in order given
  std::size_t reply_count_ GUARDED_BY(lock_) = 0;
  std::size_t reply_bytes_ GUARDED_BY(lock_) = 0;
  // What of reply_bytes_ is changes that other clients made (Reply::change), and instant
  // messages that they sent.
  std::size_t changes_bytes_ GUARDED_BY(lock_) = 0;
  std::size_t instant_bytes_ GUARDED_BY(lock_) = 0;
  // What of the changes was queued behind its own stream (Reply::behind).
  std::size_t behind_changes_ GUARDED_BY(lock_) = 0;
  // What the worker has taken from the queue and not yet written: still unsent.
  std::size_t writing_bytes_ GUARDED_BY(lock_) = 0;
  // The most that reply_bytes_ reached since the queue was last empty.
  std::size_t held_peak_ GUARDED_BY(lock_) = 0;
  bool replies_refused_ GUARDED_BY(lock_) = false;
  // Over its part (counted so in plat::memory, in that share).
  bool refused_for_part_ GUARDED_BY(lock_) = false;
  // Refused because the changes waiting for it passed its part: what they held then (0: not
  // so).
  std::size_t flooded_bytes_ GUARDED_BY(lock_) = 0;
  // The places in its part given to messages of other clients not yet queued
  // (TakesFromOthers).
  std::size_t promised_bytes_ GUARDED_BY(lock_) = 0;
  // The answers that passes have made for it and not yet queued (Making).
  std::size_t making_bytes_ GUARDED_BY(lock_) = 0;
  // When the worker last found its socket's bytes waiting for itself, its client having
  // taken all (NoteHeldByServer): the part's limit counts from no earlier.
  std::chrono::steady_clock::time_point held_by_server_ GUARDED_BY(lock_){};
  std::function<void(bool ending)> parked_ GUARDED_BY(lock_);
  bool read_held_ GUARDED_BY(lock_) = false;  // a read's start waits for memory
  bool over_part_ GUARDED_BY(lock_) = false;
  // Since when dispatch has waited for its client to take its answers ({}: it does not).
  std::chrono::steady_clock::time_point window_pause_ GUARDED_BY(lock_){};
  long unacknowledged_ = -1;  // the worker's last look (NoteAcknowledged)
  int over_share_ GUARDED_BY(lock_) = 0;
  // Since when replies have waited: the queue was empty before.
  std::chrono::steady_clock::time_point waiting_since_ GUARDED_BY(lock_){};
  // When the client last took bytes of its output (NoteBytesTaken; a file download's too),
  // or answered "AnswerReturn".
  // An atomic of its own: every write of the socket, on whatever thread, moves it without
  // taking the worker's lock.
  std::atomic<std::chrono::steady_clock::rep> last_progress_{std::chrono::steady_clock::now().time_since_epoch().count()};
  std::chrono::steady_clock::time_point LastProgress() const {
    return std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(last_progress_.load(std::memory_order_relaxed)));
  }
  void NoteProgress() {
    last_progress_.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  }
  int sentSinceAck_ GUARDED_BY(lock_) = 0;
  int window_;
  std::vector<WorkerCommand> commands_ GUARDED_BY(lock_);  // in posting order; no Wake
  int pendingPosts_ GUARDED_BY(lock_) = 0;
  WorkerStatus status_ GUARDED_BY(lock_) = WorkerStatus::New;
  std::string flowMode_ GUARDED_BY(lock_);
  // Counted among the strangers' connections of its address (CConnectionPool::AdmitStranger):
  // no session and no login under way.
  bool stranger_ GUARDED_BY(lock_) = false;
  std::string stranger_address_ GUARDED_BY(lock_);  // the address it is counted by
  // Logins sent and not yet answered.
  int logins_waiting_ GUARDED_BY(lock_) = 0;
  // Since when a stranger's connection has waited for a login: its opening, or the last
  // refused login.
  std::chrono::steady_clock::time_point login_clock_ GUARDED_BY(lock_){};
  bool ended_ = false;
  // The socket reports itself writable only once its unsent bytes fall below the low water
  // (SetUnsentLowWater): a wait for the others' room ends then.
  std::atomic<bool> low_water_{false};
  // Under the socket's write lock: the system's unsent bytes when last asked, and all the
  // bytes it had taken then (CGenSocket::Handed): it holds no more unsent than the first
  // with what it took since, so that it is asked only once that may pass kOthersAhead.
  std::size_t unsent_seen_ GUARDED_BY(socket_.writeLock()) = 0;
  uint64_t handed_seen_ GUARDED_BY(socket_.writeLock()) = 0;
  bool idle_due_ = false;  // the worker's own: WantIdle asked for an Idle
  plat::Wakeup wakeup_;
  CServerSocket socket_;
};
