// The session handler's reads: which requests start beside the set's thread, their
// service on the reader threads (or on the connection's own worker), the reads by key and
// cursor requests wherever they run, and a login's synchronisation.
#include "session/server_session.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "db/gateway.h"
#include "db/reader_pool.h"
#include "net/connection_pool.h"
#include "net/frame.h"
#include "net/server_thread.h"
#include "platform/db/db.h"
#include "platform/memory_shares.h"
#include "session/result_slots.h"
#include "session/session_wire.h"
#include "session/notify.h"
#include "session/sync.h"
#include "session/table_dispatch.h"
#include "session/verbs.h"

void CSessionHandler::ServeRead(CServerSocket& connection, CMessageRecord& request, CDbGateway& gateway,
                                CMessageRecord& reply, bool& reply_due, const WireSink& send,
                                const AnswerSink& answer, const std::function<void()>& before_read,
                                const std::function<void(const std::string&)>& log) {
  if (request.msgcode == "R1") {
    reply_due = true;
    before_read();
    if (request.src == "ReadS") {
      DispatchReadByAltKey(request, gateway, reply);
    } else if (request.src == "ReadT") {
      DispatchReadByShort(request, gateway, reply);
    } else {
      DispatchRead(request, gateway, reply);
    }
    return;
  }
  CResultSlots& slots = SlotsOf(connection);
  // With several account sets each has its part of the total: one set's results leave the
  // others theirs.
  const int sets = std::max(1, services_.accountSets);
  const int set = connection.session.accountSet;
  const CResultSlots::Bounds bounds{services_.resultBytes, services_.allResultsBytes / sets,
                                    sets > 1 && set >= 1 && set < CResultSlots::kShares ? set : 0};
  if (request.src == "Select") {
    before_read();
    plat::db::ClientSqlLimit limit = ClientSqlLimitOf(connection);
    // The query waits for its set's turn, its slots emptied first as for any Select.
    std::optional<CStatementTurns::Turn> turn;
    const std::string kept =
        slots.CursorSelect(request, gateway, limit, bounds, [&] { turn.emplace(TurnsOf(set), limit); });
    if (!kept.empty()) LogAnyThread("Select of " + connection.session.userId + ": " + kept);
  } else if (request.src == "SetMsgNum") {
    const std::string kept = slots.BulkSend(request, bounds, send);
    if (!kept.empty()) log("SetMsgNum of " + connection.session.userId + ": " + kept);
  } else {
    CMessageRecord cursor;
    if (slots.RunCursorOperation(request.src, request, cursor)) {
      cursor.logtime = request.logtime;
      // A row that no frame holds was not copied into the answer: it is refused as long.
      answer(cursor, slots.BodyLeftOut());
    }
  }
}

plat::db::StepTime CSessionHandler::ReadLimitOf(const CMessageRecord& request) const {
  plat::db::RequestTimes times;
  times.due = plat::db::DueOf(Rule(), request.arrived != std::chrono::steady_clock::time_point{}
                                          ? request.arrived
                                          : std::chrono::steady_clock::now());
  return plat::db::TimeOf(Rule(), plat::db::Step::kWork, {times}, {}, std::chrono::steady_clock::now());
}

CReaderPool* CSessionHandler::ReadersOf(int account_set) const {
  return services_.readers ? services_.readers(account_set) : nullptr;
}

bool CSessionHandler::IsRead(const CMessageRecord& request) const {
  return reads_beside_ && VerbOf(request).beside;
}

CReaderPool* CSessionHandler::ReadersBeside(int account_set) const {
  // While a tool holds the account set its reads wait in the queue of the set's thread, as
  // its other requests do.
  if (Held(account_set)) return nullptr;
  return ReadersOf(account_set);
}

bool CSessionHandler::ReadsOnSetThread(CServerSocket& connection) {
  return ReadersBeside(connection.session.accountSet) == nullptr;
}

CSessionHandler::ReadStart CSessionHandler::StartRead(CServerSocket& connection, const CMessageRecord& request,
                                                      bool here) {
  // Nothing else of the connection runs now (not on the set's thread either), so its
  // session stands still.
  const int set = connection.session.accountSet;
  if (set == 0) return ReadStart::Done;  // no session: served nothing
  CReaderPool* readers = ReadersBeside(set);
  if (readers == nullptr) return ReadStart::OnSetThread;
  CMessageRecord copy = request;
  if (here) {
    // What SQLite takes for the read on this worker is its set's.
    const plat::db::SqliteMemoryOwner memory(set);
    // A connection opened for the read, or opened again, is opened within its deadline.
    plat::db::ServingLimit limit(ReadLimitOf(request));
    // Served by the connection's worker, on a reader connection of its own (no lock that
    // other connections' reads take), else on one that no reader uses now: the answer
    // leaves from the thread that received the request.
    if (CDbGateway* own = OwnReader(connection, *readers)) {
      return ServeBeside(connection, copy, *own) ? ReadStart::OnSetThread : ReadStart::Done;
    }
    if (CReaderPool::Lease reader = readers->Borrow()) {
      return ServeBeside(connection, copy, *reader) ? ReadStart::OnSetThread : ReadStart::Done;
    }
  }
  // The job keeps the connection: it may end (its worker leave) while the read runs. One
  // that the connection's end dropped before a reader took it up does nothing.
  const plat::db::StepTime bound = ReadLimitOf(request);
  CServerThread::ReadTicket ticket = connection.thread()->HandOverRead();
  const bool started = readers->Submit(
      [this, kept = connection.Ref(), copy = std::move(copy), ticket](CDbGateway& reader) mutable {
        if (!CServerThread::BeginHandedRead(ticket)) return;
        if (ServeBeside(*kept, copy, reader)) {
          kept->thread()->ReturnToSetThread(copy);
        } else {
          kept->thread()->ReadDone();
        }
      },
      bound);
  return started ? ReadStart::Started : ReadStart::OnSetThread;
}

std::string SyncStoppedLine(const SessionContext& session, const std::string& why) {
  return "synchronisation of " + session.userId + " stopped, the connection ends without END: " + RejectText(why);
}

bool CSessionHandler::EndUnsynchronised(CServerSocket& connection) {
  connection.thread()->PostCommand(WorkerCommand::End);
  return false;
}

void CSessionHandler::LogAnyThread(const std::string& line) const {
  if (services_.pool != nullptr) services_.pool->Log(line);
}

bool CSessionHandler::ServeBeside(CServerSocket& connection, CMessageRecord& request, CDbGateway& reader) {
  CServerThread* worker = connection.thread();
  // A read's deadline counts from its arrival: the time it took to get a connection counts.
  plat::db::ServingLimit limit(ReadLimitOf(request));
  // The place is taken before the database is read: a change committed after the read's
  // snapshot reaches the client after the answer, one queued before it (of the row that a
  // read by key reads, or of any for the others) before it.
  const bool by_key = request.msgcode == "R1" && request.src != "ReadS" && request.src != "ReadT";
  CServerThread::Reservation place = worker->Reserve([&]() -> std::shared_ptr<const std::string> {
    std::string key = by_key ? RowKeyOf(request.msgtype, request) : std::string();
    return key.empty() ? nullptr : std::make_shared<const std::string>(std::move(key));
  });
  if (services_.readHook) services_.readHook();
  auto send = [&](int32_t size, std::shared_ptr<const std::string> wire, std::shared_ptr<const std::string> tail,
                  size_t tail_at) { worker->QueueReserved(place, size, std::move(wire), false, std::move(tail), tail_at); };
  // An answer too long for one frame is answered "N" instead (the worker would drop it).
  auto answer = [&](CMessageRecord& m, size_t left_out) {
    if (const size_t length = LengthBeyondOneFrame(m, left_out); length != 0) {
      m = TooLongAnswer(m, length);
      LogAnyThread(TooLongAnswerLine(request, connection.session.userId, m));
    }
    // The message is the read's own: rendered as it stands, without a copy, and counted
    // in the set's share.
    if (m.size != kSizeEnciphered) m.size = kSizeScrambled;
    std::string wire;
    m.ToWireText(wire);
    send(m.size, plat::memory::Counted(std::move(wire), plat::memory::ShareOf(connection.session.accountSet)), nullptr,
         0);
  };
  CMessageRecord reply;
  bool reply_due = false;
  bool writes = false;
  const bool select = request.msgcode == "S1" && request.src == "Select";
  // What is served here only reads, and sends nothing before its answer: a read that meets
  // a lost connection reads again once the connection is open again, within its limit.
  for (bool again = true; again;) {
    again = false;
    // A Select runs on the client role's connection where the set has one.
    const bool lost_before = select ? reader.client_lost() : reader.lost();
    // So it asks no idle connection first whether the database server ended its session.
    const plat::db::ReadsRunAgain reads(!lost_before);
    try {
      if (select) {
        // Nothing that a client's query might write stays: it runs in a read transaction
        // that is rolled back.
        plat::db::Database& db = reader.ClientDatabase();
        db.BeginSnapshot();
        try {
          ServeRead(connection, request, reader, reply, reply_due, send, answer, [] {},
                    [&](const std::string& line) { LogAnyThread(line); });
        } catch (...) {
          // The query's own failure is what counts (a refused write goes to the set's thread).
          try {
            db.Rollback();
          } catch (const plat::db::DbError&) {
          }
          throw;
        }
        db.Rollback();
      } else {
        ServeRead(connection, request, reader, reply, reply_due, send, answer, [] {},
                  [&](const std::string& line) { LogAnyThread(line); });
      }
    } catch (const std::exception& e) {
      if (select ? RunsAgainAfterLoss(e, reader.client_lost(), true, lost_before)
                 : RunsAgainAfterLoss(e, reader, true, lost_before)) {
        again = true;
        reply = CMessageRecord();
        reply_due = false;
        continue;
      }
      // A query refused as a write goes to the set's thread, which serves every write; it
      // is refused there too, as a query writes nothing anywhere.
      writes = select && dynamic_cast<const plat::db::ReadOnlyRefusal*>(&e) != nullptr;
      if (!writes) {
        LogAnyThread("request " + request.msgcode + " " + request.msgtype + " " + request.src + " of " +
                     connection.session.userId + " failed: " + RejectText(e.what()));
      }
      if (request.msgcode == "R1") {
        reply.msgtype = "WT2";
        reply.msgcode = "R2";
        reply.dest = "N";
        reply.reject = RejectText(e.what());
      }
    }
  }
  if (reply_due && !writes) {
    // A read by another key found the row of this key: the changes of that row alone come
    // before it.
    if (request.msgcode == "R1" && !by_key && reply.dest == "Y") {
      std::string found = RowKeyOf(request.msgtype, reply);
      if (!found.empty()) worker->ReadsRow(place, std::make_shared<const std::string>(std::move(found)));
    }
    reply.logtime = request.logtime;
    answer(reply, 0);
  }
  worker->CloseReserved(place);
  return writes;
}

// A login's synchronisation on its way: its connection, its queries, what they read on,
// its place in the reply queue, the login's deadline that it runs within.
struct CSessionHandler::SyncJob {
  ConnectionRef connection;
  SessionContext session;
  std::unique_ptr<CSyncRun> run;
  CDbGateway* db = nullptr;  // a reader's connection (or the one it kept), or the set's
  CServerThread::Reservation place;
  plat::db::StepTime step;
  CReaderPool* readers = nullptr;           // the readers it runs on, whose connection it may keep
  std::unique_ptr<CReaderPool::Own> kept;  // the connection it kept: it gives its thread up
  bool begins = false;    // it reads a snapshot of its own on `db`, begun at its first step
  bool snapshot = false;  // that snapshot is open, rolled back at its end
  bool queued = false;    // a row has gone out for the connection
  bool wake = true;       // its rows wake the worker (not on the set's thread, which wakes it at the pass's end)
};

void CSessionHandler::StartSync(Outlets& outlets, CServerSocket& connection, const SessionContext& session,
                                const plat::db::StepTime& step) {
  if (services_.syncStartHook) services_.syncStartHook();
  CServerThread* worker = connection.thread();
  // The synchronisation is the connection's read, wherever it runs: its next requests wait
  // until "END" is queued, and the changes that commit from now on reach the client after
  // it. A connection that is ending gets nothing, and one that ends meanwhile no more.
  if (!worker->StartHeldRead()) return;
  auto job = std::make_shared<SyncJob>();
  job->connection = connection.Ref();
  job->session = session;
  job->step = step;
  job->place = worker->Reserve();
  if (CReaderPool* readers = ReadersBeside(session.accountSet)) {
    job->readers = readers;
    job->begins = true;
    if (readers->Submit(
            [this, job](CDbGateway& reader) {
              // On the reader's connection; one whose client takes nothing keeps that
              // connection (the readers open another in its place) and gives the reader up.
              job->db = &reader;
              StepSync(job);
            },
            step)) {
      return;
    }
  }
  // Here nothing else runs meanwhile, so every query sees the same moment.
  job->readers = nullptr;
  job->begins = false;
  job->db = services_.gateway(session.accountSet);
  job->wake = false;
  StepSync(job);
  outlets.to_wake.push_back(connection.Ref());
}

void CSessionHandler::StepSync(const std::shared_ptr<SyncJob>& job) {
  CServerThread* worker = job->connection->thread();
  const plat::db::SqliteMemoryOwner memory(job->session.accountSet);
  // Within the login's deadline: the limit that served the login serves its
  // synchronisation.
  plat::db::ServingLimit limit(job->step);
  // The rows are queued a batch at a time, and the batch sent at once: the client reads
  // while the rest are still being read. After each batch the sync looks at the
  // connection's part of its set's memory: over it, it gives its thread up (keeping its
  // reader's connection) or waits for its client here, until the client has taken its rows.
  // Each row is counted as it is made; a batch's rows share one block.
  constexpr size_t kBatch = 256;
  constexpr size_t kBatchBytes = 64 * 1024;
  plat::memory::CountedBatch batch(plat::memory::ShareOf(job->session.accountSet));
  std::vector<std::shared_ptr<const std::string>> wires;
  bool wanted = true;
  auto flush = [&] {
    if (batch.empty()) return;
    batch.Take(wires);
    wanted = wanted && worker->QueueReserved(job->place, kSizeScrambled, wires, job->wake);
    wires.clear();
  };
  auto queue = [&](std::string wire) {
    job->queued = true;
    batch.Add(std::move(wire));
  };
  auto next = [&] {
    if (batch.size() < kBatch && batch.bytes() < kBatchBytes) return CSyncRun::Next::Go;
    flush();
    if (!wanted) return CSyncRun::Next::Stop;
    if (!worker->OverPart()) return CSyncRun::Next::Go;
    // On a reader's connection: kept for the synchronisation, which gives the reader up.
    if (!job->kept && job->readers != nullptr) job->kept = job->readers->Keep(*job->db);
    if (job->kept) return CSyncRun::Next::Pause;
    worker->WakeToSend();
    return worker->WaitUnderPart() ? CSyncRun::Next::Go : CSyncRun::Next::Stop;
  };
  CSyncRun::State state = CSyncRun::State::Done;
  // One that meets a lost connection before any row went runs again once the connection is
  // open again, within its limit.
  for (bool again = job->db != nullptr; again;) {
    again = false;
    const bool lost_before = job->db->lost();
    // So it asks no idle connection first whether the database server ended its session:
    // after its first row, when a loss ends it either way, neither.
    const plat::db::ReadsRunAgain reads(!lost_before);
    try {
      if (!job->run) {
        job->run = std::make_unique<CSyncRun>(job->session, [this](const std::string& table, const std::string& error) {
          LogAnyThread("synchronisation of " + table + " skipped: " + RejectText(error));
        });
      }
      if (job->begins && !job->snapshot) {
        // One snapshot for every query: the account set as of one moment, after the
        // login's update.
        job->db->database().BeginSnapshot();
        job->snapshot = true;
        if (services_.syncHook) services_.syncHook();
      }
      state = job->run->Run(*job->db, queue, next);
    } catch (const std::exception& e) {
      batch.Clear();
      job->run.reset();
      if (job->snapshot) {
        job->snapshot = false;
        try {
          job->db->database().Rollback();
        } catch (const plat::db::DbError&) {
        }
      }
      if (!job->queued && RunsAgainAfterLoss(e, *job->db, true, lost_before)) {
        again = true;
        continue;
      }
      // Stopped, its connection lost, or failed at a table that is there (at its
      // snapshot's begin, a table, its end): never "END".
      LogAnyThread(SyncStoppedLine(job->session, e.what()));
      wanted = EndUnsynchronised(*job->connection);
      state = CSyncRun::State::Stopped;
    }
  }
  if (state == CSyncRun::State::Paused) {
    worker->ParkRead([this, job](bool ending) {
      if (ending) {
        FinishSync(*job);
      } else {
        StepSync(job);
      }
    });
    return;
  }
  if (state == CSyncRun::State::Done && wanted) {
    int32_t size = 0;
    batch.Take(wires);
    wires.push_back(Rendered(LoginAnswer(*job->connection, "END"), &size, plat::memory::ShareOf(job->session.accountSet)));
    worker->QueueReserved(job->place, size, wires, false);
  } else if (wanted && !batch.empty()) {
    batch.Take(wires);
    worker->QueueReserved(job->place, kSizeScrambled, wires, false);
  }
  FinishSync(*job);
}

void CSessionHandler::FinishSync(SyncJob& job) {
  CServerThread* worker = job.connection->thread();
  // Within a request's limit also where nothing bounds it (a parked one ended with its
  // connection): a database that stands still holds the connection's end no longer.
  plat::db::ServingLimit limit(services_.requestSeconds);
  // The query that runs (a parked one's) ends before its transaction.
  job.run.reset();
  if (job.snapshot) {
    job.snapshot = false;
    try {
      job.db->database().Rollback();
    } catch (const plat::db::DbError&) {
    }
  }
  job.kept.reset();
  worker->CloseReserved(job.place);
  worker->ReadDone();
}
