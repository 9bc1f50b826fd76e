// The session handler's routing: the requests of a pass run by their verb, the wait for
// a held account set, the next numbers, and client SQL in a transaction of its own.
#include "session/server_session.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "db/gateway.h"
#include "message/text_utils.h"
#include "net/connection_pool.h"
#include "platform/db/db.h"
#include "platform/memory_shares.h"
#include "platform/process.h"
#include "rules/rule_runner.h"
#include "session/login_text.h"
#include "session/notify.h"
#include "session/result_slots.h"
#include "session/session_wire.h"
#include "session/table_dispatch.h"
#include "session/verbs.h"
#include "tables/collaboration/InstantMessage.h"
#include "tables/system/Admin.h"
#include "tables/system/GenericConfig.h"
#include "tables/system/UserInfo.h"

CDbGateway* CSessionHandler::LaneGateway() const {
  const int set = CurrentLane().number;
  return set >= 1 && services_.gateway ? services_.gateway(set) : nullptr;
}

plat::db::DeadlineRule CSessionHandler::Rule() const { return plat::db::DeadlineRule::Of(services_.requestSeconds); }

plat::db::RequestTimes CSessionHandler::TimesOf(const Lane& lane, const CMessageRecord& request,
                                                bool beside) const {
  plat::db::RequestTimes times;
  const auto arrived = request.arrived != std::chrono::steady_clock::time_point{} ? request.arrived
                                                                                  : std::chrono::steady_clock::now();
  times.due = plat::db::DueOf(Rule(), arrived, beside ? 1 : lane.pass.LimitsSince(request.arrived));
  return times;
}

plat::db::StepTime CSessionHandler::LimitOf(const Lane& lane, const CMessageRecord& request, bool beside) const {
  return plat::db::TimeOf(Rule(), plat::db::Step::kWork, {TimesOf(lane, request, beside)}, {},
                          std::chrono::steady_clock::now());
}

std::chrono::steady_clock::time_point CSessionHandler::DeadlineOf(const Lane& lane,
                                                                     const CMessageRecord& request) const {
  const plat::db::DeadlineRule rule = Rule();
  const auto end = TimesOf(lane, request).due;
  return end == std::chrono::steady_clock::time_point::max() ? end : end + rule.grace;
}

plat::db::StepTime CSessionHandler::LimitBesideOf(const CMessageRecord& request) const {
  const Lane& lane = CurrentLane();
  return plat::db::TimeOf(Rule(), plat::db::Step::kWork, {TimesOf(lane, request)}, Continuations(lane),
                          std::chrono::steady_clock::now());
}

bool CSessionHandler::RunsAgainAfterLoss(const std::exception& failure, const CDbGateway& gateway, bool reads,
                                         bool lost_before) {
  return RunsAgainAfterLoss(failure, gateway.lost(), reads, lost_before);
}

bool CSessionHandler::RunsAgainAfterLoss(const std::exception& failure, bool lost_now, bool reads, bool lost_before) {
  if (dynamic_cast<const plat::db::LostBeforeSent*>(&failure) != nullptr) return true;
  if (!reads || lost_before || !lost_now) return false;
  // A stop at a limit stands, also one that ended the connection.
  return dynamic_cast<const plat::db::DbError*>(&failure) != nullptr &&
         dynamic_cast<const plat::db::StatementStopped*>(&failure) == nullptr;
}

bool CSessionHandler::Execute(PassRequest& r) {
  CMessageRecord request = r.request;
  Lane& lane = CurrentLane();
  lane.again_after_loss = false;
  struct Again {
    Lane& lane;
    PassRequest& r;
    ~Again() { r.again_after_loss = lane.again_after_loss; }
  } again{lane, r};
  const auto* check = static_cast<const PendingCheck*>(r.state.get());
  // Whatever a client planted in the set runs within the request's deadline from its
  // arrival; a request whose own statement it stopped has answered "N" naming it and is
  // not run again. A stop while the rows that the batch held from earlier requests were
  // written is no request's own: it spoils the batch, and the requests run again one by
  // one, sharing one limit from there (CRequestPass).
  // What waited beside a pass to be served at its end (a login, a password save, a write
  // whose part ran on another set) is served in its grace, as a request that waited is,
  // also where it waits there for its connection's renewal.
  plat::db::ServingLimit limit(lane.pass.StepOf(r));
  struct Stopped {
    const plat::db::ServingLimit& limit;
    const CCommitBatch& batch;
    PassRequest& r;
    ~Stopped() {
      if (limit.stopped() && !batch.held_rows_failed()) r.again = false;
    }
  } stopped{limit, lane.batch, r};
  switch (r.kind) {
    case kLogin: return QueueLogin(*r.connection, request);
    case kFinishLogin: return FinishLogin(*r.connection, *check, request);
    case kFinishSave: return FinishSave(*r.connection, *check, request);
    case kFinishCrossing:
      return FinishCrossing(*r.connection, *static_cast<const Crossing*>(r.state.get()), request);
    default: return DispatchWork(*r.connection, request);
  }
}

void CSessionHandler::RunInPass(CServerSocket& connection, Kind kind, const CMessageRecord& request,
                                std::shared_ptr<void> state) {
  PassRequest r;
  r.connection = connection.Ref();
  r.kind = kind;
  r.request = request;
  r.state = std::move(state);
  r.waited_beside = kind == kFinishLogin || kind == kFinishSave || kind == kFinishCrossing;
  CurrentLane().pass.Run(std::move(r));
}

bool CSessionHandler::Held(int account_set) const {
  if (account_set >= 1 && current_lane_ != nullptr && current_lane_->held_at_begin &&
      current_lane_->number == account_set) {
    return true;
  }
  return services_.accountSetHeld && account_set >= 1 && account_set <= 19 && services_.accountSetHeld(account_set);
}

bool CSessionHandler::MustWait(CServerSocket& connection, const CMessageRecord& request) {
  // Served first, in the pass that follows: FinishChecks and FinishCrossings post it.
  if (!ServedLate(CurrentLane()).empty()) return true;
  // Begun now, it would be stopped at once for a login's floor already spent: the next pass
  // gives one of its own.
  if (FloorSpent(CurrentLane())) {
    CurrentLane().left_for_floor = true;
    return true;
  }
  if (!services_.accountSetHeld) return false;
  const Verb& verb = VerbOf(request);
  const int set = RequestSet(connection, request, verb.wait == VerbWait::LoginSet);
  // A held set is reached by no request until the hold ends, also through the rules of a
  // write of another set.
  const int other = verb.handler == VerbHandler::Save ? OtherAccountSetOfWrite(request) : 0;
  const bool waits = Held(set) || Held(other);
  if (waits) CurrentLane().left_for_hold = true;
  return waits;
}

namespace {

// A crossing's answer when the request's limit passed before the other set began its part.
std::string CrossingTimedOut(int seconds, int other) {
  return "the request ran past its time limit (RequestTimeLimit, " + FormatInt(seconds) +
         " s) before account set " + FormatInt(other) + " could take its part: no account set was changed";
}

}  // namespace

bool CSessionHandler::Crossing::TimeOut() {
  int expected = kWaiting;
  if (state.compare_exchange_strong(expected, kTimedOut, std::memory_order_acq_rel)) return true;
  return expected == kTimedOut;
}

void CSessionHandler::CrossTo(CServerSocket& connection, int other, const CMessageRecord& request) {
  Lane& lane = CurrentLane();
  auto crossing = std::make_shared<Crossing>();
  crossing->connection = connection.serial;
  crossing->request = request;
  crossing->other = other;
  crossing->seconds = services_.requestSeconds;
  // The request's one deadline, one limit from its arrival as it waits beside the passes
  // (Continuations), bounds its part on the other set.
  crossing->step = LimitOf(lane, request, true);
  connection.paused = true;
  lane.crossings.push_back(crossing);
  CDbGateway* gateway = services_.gateway(other);
  CConnectionPool* pool = services_.pool;
  const int back = lane.number;
  // On the other set's thread, between its passes and in its order: nothing of this set
  // waits for that one. A tool's hold of it keeps the task for after the hold. A part whose
  // request's limit has passed before it begins does nothing: the request is answered "N".
  const Lane* there = lanes_[static_cast<size_t>(other >= 0 && other < kLanes ? other : 0)].get();
  pool->RunOnLane(other, [this, there, crossing, gateway, pool, back] {
    int expected = Crossing::kWaiting;
    const bool late = std::chrono::steady_clock::now() >= crossing->step.cancel;
    if (late || !crossing->state.compare_exchange_strong(expected, Crossing::kRunning, std::memory_order_acq_rel)) {
      if (late) crossing->TimeOut();
      pool->PostPass(back);
      return;
    }
    {
      // Also within the limit of the first request that waits for that set as it begins.
      plat::db::ServingLimit waiting(TaskLimit(*there));
      plat::db::ServingLimit limit(crossing->step);
      // One that failed for the loss of the set's connection (ended while idle), nothing of
      // it kept, waits for the renewal within its deadline and runs again, as a pass's
      // request does.
      for (;;) {
        crossing->part = RunOtherSetPart(crossing->request, *gateway);
        if (!crossing->part.lost || std::chrono::steady_clock::now() >= limit.deadline()) break;
        if (!gateway->AwaitConnection(gateway->database(), limit.deadline())) break;
      }
    }
    crossing->state.store(Crossing::kDone, std::memory_order_release);
    pool->PostPass(back);
  });
}

void CSessionHandler::FinishCrossings() {
  Lane& lane = CurrentLane();
  const auto now = std::chrono::steady_clock::now();
  for (auto it = lane.crossings.begin(); it != lane.crossings.end();) {
    const std::shared_ptr<Crossing> crossing = *it;
    // A part that has not begun by the deadline is claimed here: it does nothing there.
    const bool timed_out = now >= crossing->step.cancel ? crossing->TimeOut()
                                                     : crossing->state.load(std::memory_order_acquire) ==
                                                           Crossing::kTimedOut;
    if (!timed_out && crossing->state.load(std::memory_order_acquire) != Crossing::kDone) {
      ++it;
      continue;
    }
    // A write whose connection has closed meanwhile is dropped: its other part stays done.
    ConnectionRef connection = services_.pool != nullptr ? services_.pool->Find(crossing->connection) : nullptr;
    if (connection == nullptr) {
      it = lane.crossings.erase(it);
      continue;
    }
    // One whose set a tool has taken meanwhile waits for the pass that follows the hold.
    if (Held(connection->session.accountSet)) {
      lane.left_for_hold = true;
      ++it;
      continue;
    }
    if (timed_out) {
      crossing->part = OtherSetPart{};
      crossing->part.reject = CrossingTimedOut(crossing->seconds, crossing->other);
    }
    it = lane.crossings.erase(it);
    if (crossing->part.unknown) {
      // What became of its part on the other set is not known: neither answer would be sure.
      Log("the outcome of the part on another account set of a write of " + connection->session.userId +
          " is not known; its connection is ended without an answer");
      connection->thread()->PostCommand(WorkerCommand::End);
      continue;
    }
    RunInPass(*connection, kFinishCrossing, crossing->request, crossing);
    if (services_.pool != nullptr) services_.pool->PostPass(lane.number);  // for what waited behind it
  }
}

bool CSessionHandler::FinishCrossing(CServerSocket& connection, const Crossing& crossing, CMessageRecord& request) {
  connection.paused = false;
  Lane& lane = CurrentLane();
  lane.other_done = &crossing.part;
  const bool part_kept = crossing.state.load(std::memory_order_acquire) == Crossing::kDone &&
                         crossing.part.result != 0 && crossing.part.failure.empty();
  const std::string own = FormatInt(connection.session.accountSet);
  if (part_kept) {
    lane.kept_elsewhere = "its part on account set " + FormatInt(crossing.other) +
                          " was committed and is kept there, its own save on account set " + own + " stored nothing: ";
  }
  struct Reset {
    Lane& lane;
    ~Reset() {
      lane.other_done = nullptr;
      lane.kept_elsewhere.clear();
    }
  } reset{lane};
  // The write's own save keeps the request's one deadline from its arrival, also once its
  // part has committed (a failure then answers what stays on the other set): one limit, as
  // it bounded what it waited beside, also once a pass spoiled meanwhile ran again ahead of it.
  plat::db::ServingLimit limit(LimitOf(CurrentLane(), request, true));
  const bool ok = DispatchWork(connection, request);
  if (!ok && part_kept) {
    // Sent as the answer is: a request that runs again is logged by that run alone.
    SendNote(PassOutput::Kind::LogView,
             "request " + request.msgcode + " " + request.msgtype + " " + request.src + " of " +
                 connection.session.userId + " on account set " + own + ": its part on account set " +
                 FormatInt(crossing.other) + " was committed and is kept there, its own save on account set " + own +
                 " failed and stored nothing");
  }
  return ok;
}

void CSessionHandler::NextNumber(CServerSocket& connection, CMessageRecord& request, CDbGateway& gateway,
                                 CMessageRecord& reply) {
  CGenericConfigRecord counter;
  counter.FromText(request);
  int64_t n = gateway.Get(counter) == 1 ? int64_t{TextToInt(counter.content)} + 1 : 1;
  char digits[32];
  if (request.rexmit == "0") {
    std::snprintf(digits, sizeof digits, "%09lld", static_cast<long long>(n % 1000000000));
  } else {
    std::snprintf(digits, sizeof digits, "%06lld", static_cast<long long>(n % 1000000));
  }
  counter.content = digits;
  // A number is given once the counter stores it: an upsert that stored nothing raises,
  // one whose key is longer than its columns is refused.
  const bool stored = gateway.Upsert(counter) != 0;
  if (stored) counter.ToText(reply);
  reply.msgtype = "GC";
  reply.msgcode = "R2";
  if (!stored) {
    reply.dest = "N";
    return;
  }
  reply.dest = "Y";
  reply.entdate = TodayCompact();
  CurrentLane().held_numbers.Hold(counter.mainid, counter.subid, n % (request.rexmit == "0" ? 1000000000 : 1000000),
                                  connection.GetSessionUser());
}

// Each handler first joins the batch as its verb uses the database, so that a request
// refused there is still answered.
void CSessionHandler::Route(CServerSocket& connection, const Verb& verb, CMessageRecord& request,
                            CDbGateway& gateway, CMessageRecord& reply, bool& reply_due) {
  const SessionContext& session = connection.session;
  switch (verb.handler) {
    case VerbHandler::NextNumber:
      reply_due = true;
      Use(gateway, verb.access);
      NextNumber(connection, request, gateway, reply);
      break;
    case VerbHandler::Read: {
      // Once it has joined the batch, a read that runs again after any loss (DispatchWork)
      // asks no idle connection first whether the database server ended its session.
      const bool runs_again = verb.access == VerbAccess::Read && !gateway.lost();
      std::optional<plat::db::ReadsRunAgain> reads;
      ServeRead(
          connection, request, gateway, reply, reply_due,
          [&](int32_t size, std::shared_ptr<const std::string> wire, std::shared_ptr<const std::string> tail,
              size_t tail_at) { SendWire(connection, size, std::move(wire), std::move(tail), tail_at); },
          [&](CMessageRecord& m, size_t left_out) { SendInOneFrame(connection, request, m, left_out); },
          [&] {
            Use(gateway, verb.access);
            reads.emplace(runs_again);
          },
          [&](const std::string& line) { SendNote(PassOutput::Kind::LogView, line); });
      break;
    }
    case VerbHandler::InstantMessage: {
      reply_due = true;
      reply.msgtype = "IM";
      reply.msgcode = "W2";
      CInstantMessageRecord im;
      im.FromText(request);
      // Only the sender's own messages are relayed, and only to receivers with room for
      // them in their part: one whose unsent replies it would take past it has not taken it.
      bool delivered = false;
      if (im.SenderID == session.userId && services_.pool != nullptr) {
        request.msgcode = "TS";
        // One copy for every receiver, counted once in the sender's set's share (and in a
        // receiver's of another set as it waits there).
        int32_t size = 0;
        std::shared_ptr<const std::string> wire;
        for (ConnectionRef& receiver :
             services_.pool->UserReceivers(im.ReceiverCompCode, im.ReceiverDepCode, im.ReceiverID)) {
          if (!wire) wire = Rendered(request, &size, plat::memory::ShareOf(session.accountSet));
          std::shared_ptr<const void> place = receiver->thread()->TakesFromOthers(wire->capacity());
          if (!place) continue;
          PassOutput o;
          o.place = std::move(place);
          o.connection = std::move(receiver);
          o.wire = wire;
          o.size = size;
          o.awaited = true;
          o.from_others = true;
          CurrentLane().pass.Send(std::move(o));
          delivered = true;
        }
      }
      reply.dest = delivered ? "Y" : "N";
      break;
    }
    case VerbHandler::Save: {
      reply_due = true;
      reply.msgtype = request.msgtype;
      reply.msgcode = "W2";
      reply.dest = "N";
      // A save that is one statement and nothing else is atomic by itself.
      const bool alone = SavesOnlyItsRow(request) && SavesInOneStatement(request, gateway);
      Use(gateway, alone ? VerbAccess::WriteAlone : verb.access);
      const RuleContext rules{gateway, session, services_.gateway, CurrentLane().other_done,
                              &CurrentLane().held_numbers};
      const int saved = SaveWithRules(request, rules, DispatchSave);
      if (saved == 0) return;
      reply.dest = "Y";
      RunAfterWriteHooks(request, rules);
      break;
    }
    case VerbHandler::Delete:
      reply_due = true;
      reply.msgtype = request.msgtype;
      reply.msgcode = "D4";
      reply.dest = "N";
      Use(gateway, verb.access);
      if (RunBeforeDeleteHooks(request, {gateway, session, services_.gateway}) == 0) return;
      reply.dest = DispatchDelete(request, gateway) ? "Y" : "N";
      break;
    case VerbHandler::StoreUser: {
      CUserInfoRecord user;
      user.FromText(request);
      Use(gateway, verb.access);
      RefuseTextsNotGbk(user);
      gateway.Upsert(user);
      break;
    }
    case VerbHandler::BelowDispatcher:
    case VerbHandler::Statement:
    case VerbHandler::Dropped:
    case VerbHandler::Nothing: break;
  }
}

void CSessionHandler::Dispatch(CServerSocket& connection, CMessageRecord& request) {
  // A connection without a session is served nothing.
  if (connection.session.accountSet == 0) return;
  const Verb& verb = VerbOf(request);
  if (verb.handler == VerbHandler::Dropped) return;
  if (verb.handler == VerbHandler::Statement) {
    RunStatement(connection, request);
    return;
  }
  if (verb.handler == VerbHandler::Read && request.src == "Select") {
    // A Select on the client role's connection sees what is committed: what the requests
    // before it wrote commits first, as they are answered.
    const CDbGateway* gateway = services_.gateway(connection.session.accountSet);
    CRequestPass& pass = CurrentLane().pass;
    if (gateway != nullptr && gateway->has_client_login() && pass.active()) {
      pass.Finish();
      pass.Begin();
    }
  }
  if (verb.hashes_password) {
    CUserInfoRecord user;
    user.FromText(request);
    if (!user.userpassword.empty() && user.userpassword != " ") {
      // The password is hashed on the pool first; the save runs when the hash is back.
      auto check = std::make_shared<PendingCheck>();
      check->kind = PendingCheck::Kind::Save;
      check->connection = connection.serial;
      check->request = request;
      check->password = user.userpassword;
      connection.paused = true;
      CurrentLane().checks.Add(std::move(check));
      return;
    }
  }
  if (verb.handler == VerbHandler::Save && services_.pool != nullptr) {
    // A write whose rules reach another set does its part there on that set's thread first,
    // unless its own save refuses it whatever that part does: then it is answered here, and
    // no set is changed.
    const int other = OtherAccountSetOfWrite(request);
    if (other != 0 && other != connection.session.accountSet && services_.gateway(other) != nullptr) {
      if (!SaveRefusedUnstored(request)) {
        CrossTo(connection, other, request);
        return;
      }
      auto refused = std::make_shared<Crossing>();
      refused->other = other;
      refused->part.result = 1;  // lets the rules through to the save, which refuses the row
      RunInPass(connection, kFinishCrossing, request, refused);
      return;
    }
  }
  RunInPass(connection, kDispatch, request);
}

bool CSessionHandler::DispatchWork(CServerSocket& connection, CMessageRecord& request) {
  // A rerun may find the connection as it was before its login.
  if (connection.session.accountSet == 0) return true;
  CMessageRecord reply;
  bool reply_due = false;
  bool ok = true;
  CDbGateway* gateway = services_.gateway(connection.session.accountSet);
  const Verb& verb = VerbOf(request);
  // A Select's query runs on the connection of client statements.
  const bool select = verb.handler == VerbHandler::Read && request.src == "Select";
  const auto lost = [&] { return gateway != nullptr && (select ? gateway->client_lost() : gateway->lost()); };
  const bool lost_before = lost();
  // What a read or a number sends carries rows, as they stand now; a save's answer follows
  // its row's change.
  struct RowsAnswered {
    Lane& lane;
    ~RowsAnswered() {
      lane.answers_rows = false;
      lane.saving.clear();
      lane.answers_row = nullptr;
    }
  } rows{CurrentLane()};
  rows.lane.answers_rows = verb.handler == VerbHandler::Read || verb.handler == VerbHandler::NextNumber;
  if (verb.handler == VerbHandler::Save) rows.lane.saving = request.msgtype;
  try {
    if (gateway == nullptr) throw plat::db::DbError("no account set " + FormatInt(connection.session.accountSet));
    Route(connection, verb, request, *gateway, reply, reply_due);
  } catch (const std::exception& e) {
    ok = false;
    const bool reads = verb.handler == VerbHandler::Read && verb.access == VerbAccess::Read;
    if (gateway != nullptr && RunsAgainAfterLoss(e, lost(), reads, lost_before)) {
      CurrentLane().again_after_loss = true;
    }
    // Sent as the answer is: a request that runs again (its batch spoiled by another
    // request's row) is logged by that run alone.
    SendNote(PassOutput::Kind::LogView, "request " + request.msgcode + " " + request.msgtype + " " + request.src +
                                            " of " + connection.session.userId + " failed: " + RejectText(e.what()));
    if (!reply_due) return ok;
    if (request.msgcode == "R1") {
      reply.msgtype = request.msgtype == "GC" ? "GC" : "WT2";
      reply.msgcode = "R2";
    }
    reply.dest = "N";
    // A write whose part on another set committed says what stays there.
    reply.reject = RejectText(CurrentLane().kept_elsewhere + e.what());
    request.reject = reply.reject;
  }
  if (!reply_due) return ok;
  if (request.msgcode != "R1") reply.reject = request.reject;
  reply.logtime = request.logtime;
  SendInOneFrame(connection, request, reply);
  return ok;
}

void CSessionHandler::SendInOneFrame(CServerSocket& connection, const CMessageRecord& request,
                                     CMessageRecord& reply, size_t left_out) {
  if (const size_t length = LengthBeyondOneFrame(reply, left_out); length != 0) {
    reply = TooLongAnswer(reply, length);
    // Sent as the answer is: a request that runs again is logged by that run alone.
    SendNote(PassOutput::Kind::LogView, TooLongAnswerLine(request, connection.session.userId, reply));
  }
  Send(connection, reply);
}

plat::db::ClientSqlLimit CSessionHandler::ClientSqlLimitOf(CServerSocket& connection) const {
  plat::db::ClientSqlLimit limit;
  limit.seconds = services_.clientSqlSeconds;
  // Asked only while the statement runs, inside the call that serves its request (the
  // database drops it when the scope ends): a borrow of the connection, as a call argument.
  // The statement stops too once its connection's end is asked (its user logged in again
  // elsewhere): the end does not wait for it.
  limit.stop = [&connection] { return plat::StopRequested() || connection.EndAsked() || connection.PeerGone(); };
  return limit;
}

void CSessionHandler::RunStatement(CServerSocket& connection, CMessageRecord& request) {
  const std::string& code = request.msgcode;
  // Client SQL acts on the account set's data and schema, never on the connection it runs
  // on, which every later request shares (ClientSql refuses what would, and transaction
  // control, which is the server's): it runs outside any batch, after everything before it
  // has committed and been answered, in a transaction of its own.
  CRequestPass& pass = CurrentLane().pass;
  const bool in_pass = pass.active();
  pass.Finish();
  // From its arrival, its commit's look-up too; within the limits of what waits for the
  // set's thread beside it.
  const plat::db::StepTime own = LimitBesideOf(request);
  plat::db::ServingLimit serving(own);
  CMessageRecord reply;
  reply.msgtype = request.msgtype;
  reply.msgcode = code == "D1" ? "D2" : "E2";
  reply.dest = "N";
  CDbGateway* gateway = services_.gateway(connection.session.accountSet);
  bool unknown = false;  // its commit's outcome could not be found out
  // A statement whose connection was found lost before anything of it went runs again once
  // the connection is open again, within its limit.
  for (bool again = true; again;) {
    again = false;
    const bool lost_before = gateway != nullptr && gateway->client_lost();
    try {
      if (gateway == nullptr) throw plat::db::DbError("no account set " + FormatInt(connection.session.accountSet));
      // On the client role's connection where the set has one: the set's own serves the
      // server's statements alone.
      plat::db::Database& db = gateway->ClientDatabase();
      plat::db::ClientSqlLimit limit = ClientSqlLimitOf(connection);
      const CStatementTurns::Turn turn(TurnsOf(connection.session.accountSet), limit);
      try {
        plat::db::Transaction transaction(db);
        ExecuteSqlRequest(request, *gateway, limit);
        try {
          transaction.Commit();
        } catch (const plat::db::CommitUnknown& e) {
          // Lost after its COMMIT was sent: answered as it turned out, found out by the end of
          // the request's deadline.
          // What waits beside it is left a moment of its end for its own service, as after
          // a pass's lost commit.
          const auto look_up = plat::db::TimeOf(Rule(), plat::db::Step::kLookUp, {}, Continuations(CurrentLane()),
                                                std::chrono::steady_clock::now());
          const plat::db::CommitOutcome outcome = gateway->SettleLostCommit(db, std::min(own.end, look_up.end));
          if (outcome == plat::db::CommitOutcome::NotCommitted) throw plat::db::DbError(e.what());
          unknown = outcome == plat::db::CommitOutcome::Unknown;
        }
      } catch (...) {
        // Also when the commit itself failed: no transaction of the statement stays open.
        try {
          db.Rollback();
        } catch (const plat::db::DbError&) {
        }
        db.RollbackStrayTransaction();
        throw;
      }
      // Nothing the statement did stays open on the connection the other requests share.
      db.RollbackStrayTransaction();
      reply.dest = "Y";
    } catch (const std::exception& e) {
      if (gateway != nullptr && RunsAgainAfterLoss(e, *gateway, false, lost_before)) {
        again = true;
        continue;
      }
      Log("request " + request.msgcode + " " + request.msgtype + " " + request.src + " of " +
          connection.session.userId + " failed: " + RejectText(e.what()));
      request.reject = RejectText(e.what());
    }
  }
  if (gateway != nullptr && gateway->is_open()) {
    // The statement may have changed how commits are synced; every later save must be
    // as durable as before.
    try {
      plat::db::UseDurableLog(gateway->database());
    } catch (const plat::db::DbError&) {
    }
  }
  reply.reject = request.reject;
  reply.logtime = request.logtime;
  if (unknown) {
    // Neither answer would be sure: the client sees its connection end.
    Log("request " + request.msgcode + " " + request.msgtype + " " + request.src + " of " + connection.session.userId +
        ": the outcome of its commit is not known; its connection is ended without an answer");
    connection.thread()->PostCommand(WorkerCommand::End);
  } else {
    Send(connection, reply);
  }
  if (in_pass) pass.Begin();
}
