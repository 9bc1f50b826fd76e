// The session handler's frame: its construction, the passes and what their requests
// send, the announcement of saved changes, the state a rerun of a connection's requests
// starts from, and the rendering that its parts share. The logins are in session_login.cpp,
// the reads and synchronisations in session_reads.cpp, the routing in session_routing.cpp.
#include "session/server_session.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "db/gateway.h"
#include "db/reader_pool.h"
#include "net/connection_pool.h"
#include "net/frame.h"
#include "net/server_thread.h"
#include "platform/memory_shares.h"
#include "platform/password_hash.h"
#include "platform/task_pool.h"
#include "session/notify.h"
#include "session/result_slots.h"
#include "session/login_text.h"
#include "session/session_wire.h"
#include "tables/system/Admin.h"

namespace {

// What the session layer keeps on a connection for its life: its cursor slots, and the
// reader connection of its own on which its worker serves its reads.
class SlotsExtension : public CSessionExtension {
 public:
  CResultSlots slots;
  const CReaderPool* own_pool = nullptr;  // the readers `own` was opened from
  std::unique_ptr<CReaderPool::Own> own;
};

}  // namespace

// The texts alone bound the length, so only a reply near the limit is rendered to be
// measured.
size_t LengthBeyondOneFrame(const CMessageRecord& reply, size_t left_out) {
  const char letter = reply.size == kSizeEnciphered ? 'E' : 'X';  // as the reply queue sends it
  size_t bound = reply.socketmsg.size() + left_out + 17 + 3 * 11;
  for (const std::string* text : {&reply.entdate, &reply.src, &reply.dest, &reply.sockettype, &reply.msgtype,
                                  &reply.msgcode, &reply.sendto, &reply.sendroute, &reply.recvfrom,
                                  &reply.recvroute, &reply.rexmit, &reply.reject, &reply.logtime}) {
    bound += text->size();
  }
  if (MessageFrameFits(letter, bound)) return 0;
  std::string wire;
  reply.ToWireText(wire);
  return MessageFrameFits(letter, wire.size() + left_out) ? 0 : wire.size() + left_out;
}

CMessageRecord TooLongAnswer(const CMessageRecord& reply, size_t length) {
  CMessageRecord answer;
  answer.logid = reply.logid;  // a cursor answer's slot
  answer.msgtype = reply.msgtype;
  answer.msgcode = reply.msgcode;
  answer.dest = "N";
  answer.logtime = reply.logtime;
  answer.size = reply.size;
  answer.reject = "the row takes " + std::to_string(length) + " bytes, more than one frame holds";
  return answer;
}

std::string TooLongAnswerLine(const CMessageRecord& request, const std::string& user, const CMessageRecord& answer) {
  return "answer to " + request.msgcode + " " + request.msgtype + " " + request.src + " of " + user +
         " refused: " + answer.reject;
}

std::shared_ptr<const std::string> Rendered(const CMessageRecord& message, int32_t* size, int share) {
  CMessageRecord m = message;
  if (m.size != kSizeEnciphered) m.size = kSizeScrambled;
  std::string wire;
  m.ToWireText(wire);
  *size = m.size;
  return plat::memory::Counted(std::move(wire), share);
}

std::string RejectText(const std::string& error) {
  std::string out;
  for (size_t i = 0; i < error.size() && out.size() < 200; ++i) {
    unsigned char c = static_cast<unsigned char>(error[i]);
    if (c >= 0x81 && c <= 0xFE && i + 1 < error.size()) {
      if (out.size() + 2 > 200) break;
      out += error[i];
      out += error[++i];
      continue;
    }
    if (c == '\n' || c == '\r' || c == '\t' || c == static_cast<unsigned char>(kFieldSep)) {
      if (!out.empty() && out.back() != ' ') out += ' ';
      continue;
    }
    if (c < 0x20) continue;
    out += static_cast<char>(c);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out.empty() ? std::string(" ") : out;
}

thread_local CSessionHandler::Lane* CSessionHandler::current_lane_ = nullptr;

CSessionHandler::Lane::Lane(CSessionHandler& handler, int lane, CCommitBatch& lane_batch)
    : number(lane),
      batch(lane_batch),
      pass(lane_batch, *this),
      checks(handler.services_.passwordPool,
             [pool = handler.services_.pool, lane] {
               if (pool != nullptr) pool->PostPass(lane);
             },
             handler.services_.checkHook, lane),
      handler_(handler) {}

plat::db::CommitOutcome CSessionHandler::Lane::SettleCommit(plat::db::Database& db,
                                                           std::chrono::steady_clock::time_point deadline) {
  CDbGateway* gateway = handler_.services_.gateway ? handler_.services_.gateway(number) : nullptr;
  return gateway != nullptr ? gateway->SettleLostCommit(db, deadline) : plat::db::CommitOutcome::Unknown;
}

void CSessionHandler::Lane::AwaitConnection(plat::db::Database& db, std::chrono::steady_clock::time_point deadline) {
  CDbGateway* gateway = handler_.services_.gateway ? handler_.services_.gateway(number) : nullptr;
  if (gateway != nullptr) gateway->AwaitConnection(db, deadline);
}

CSessionHandler::CSessionHandler(SessionServices services) : services_(std::move(services)) {
  // The fixed hash of the logins that have none is made before the first of them, so that
  // that one costs no more than the others.
  if (services_.passwordPool != nullptr) services_.passwordPool->Submit([] { (void)plat::FixedHash(); });
  for (int n = 0; n < kLanes; ++n) {
    CCommitBatch* given = services_.batch ? services_.batch(n) : nullptr;
    CCommitBatch& batch = given != nullptr ? *given : own_batches_[static_cast<size_t>(n)];
    batch.SetStatementLimit(services_.requestSeconds);
    lanes_[static_cast<size_t>(n)] = std::make_unique<Lane>(*this, n, batch);
  }
  for (int n = 1; n <= 19; ++n) {
    if (ReadersOf(n) != nullptr) reads_beside_ = true;
  }
  for (int n = 1; n < kLanes; ++n) {
    turns_[static_cast<size_t>(n)] = std::make_unique<CStatementTurns>(services_.statementsAtOnce);
  }
}

CStatementTurns* CSessionHandler::TurnsOf(int account_set) const {
  return account_set >= 1 && account_set < kLanes ? turns_[static_cast<size_t>(account_set)].get() : nullptr;
}

CSessionHandler::~CSessionHandler() = default;

void CSessionHandler::ReadersOpened() { reads_beside_ = true; }

CSessionHandler::Lane& CSessionHandler::CurrentLane() const {
  return current_lane_ != nullptr ? *current_lane_ : *lanes_[0];
}

int CSessionHandler::RequestSet(const CServerSocket& connection, const CMessageRecord& request, bool login) {
  if (!login) return connection.session.accountSet;
  CAdminRecord admin;
  admin.FromText(request);
  return ParseLoginText(admin.text).accountSet;
}

int CSessionHandler::LaneOf(CServerSocket& connection, const CMessageRecord& request) {
  const int set = RequestSet(connection, request, request.msgtype == "AD" && request.msgcode == "LN");
  return set >= 1 && set < kLanes ? set : 0;
}

bool CSessionHandler::LaneWaits(int lane) {
  if (lane < 0 || lane >= kLanes) return false;
  const Lane& l = *lanes_[static_cast<size_t>(lane)];
  return !l.checks.empty() || !l.crossings.empty();
}

void CSessionHandler::BeginPass(int lane) {
  Lane& l = *lanes_[static_cast<size_t>(lane >= 0 && lane < kLanes ? lane : 0)];
  current_lane_ = &l;
  l.held_at_begin = Held(l.number);
  ++l.passes;
  l.passing = true;
  l.pass.Begin();
}

void CSessionHandler::BeforeTasks(int lane, std::chrono::steady_clock::time_point first_waiting) {
  if (lane >= 0 && lane < kLanes) lanes_[static_cast<size_t>(lane)]->first_waiting = first_waiting;
}

plat::db::StepTime CSessionHandler::TaskLimit(const Lane& lane) const {
  std::vector<plat::db::RequestTimes> waiting;
  if (lane.first_waiting != std::chrono::steady_clock::time_point{}) {
    CMessageRecord first;
    first.arrived = lane.first_waiting;
    waiting.push_back(TimesOf(lane, first));
  }
  return WaitingLimit(lane, std::move(waiting));
}

plat::db::StepTime CSessionHandler::WaitingLimit(const Lane& lane, std::vector<plat::db::RequestTimes> waiting,
                                                 bool proven_only) const {
  for (const plat::db::RequestTimes& t : Continuations(lane, proven_only)) waiting.push_back(t);
  // What is served late stops it at once, as a request that waits past its limit does.
  for (const plat::db::RequestTimes& t : ServedLate(lane)) waiting.push_back(t);
  return plat::db::TimeOf(Rule(), plat::db::Step::kWork, {}, waiting, std::chrono::steady_clock::now());
}

namespace {
// A login whose password the password threads have found right.
bool ProvenRight(const PendingCheck& check) {
  return check.done.load(std::memory_order_acquire) && check.match && !check.refused;
}
}  // namespace

std::vector<plat::db::RequestTimes> CSessionHandler::Continuations(const Lane& lane, bool proven_only) const {
  const plat::db::DeadlineRule rule = Rule();
  const auto now = std::chrono::steady_clock::now();
  std::vector<plat::db::RequestTimes> out;
  if (rule.limit <= std::chrono::steady_clock::duration::zero()) return out;
  // A login whose password is not yet known right may be anyone's: it never cancels the
  // work it bounds sooner than half the shorter of the limit and the grace from now (its
  // floor), so that no stranger, and no flood of logins, cuts the set's other requests
  // short; that work still ends a moment before the login's deadline, so that a right login
  // served after it keeps its deadline also where the cancel does not take. Within a pass that floor is
  // given once, from the step it was first given to: the pass's later steps (a look-up, a
  // rerun's commit) share it, so that their chain cannot carry the login past it.
  const auto floor = std::min(rule.limit, rule.grace) / 2;
  // The earliest cancel that those found give a step begun now, taken as a step that holds
  // requests takes it (where it runs into the grace of what waits, the later of the two): what
  // is found later gives none earlier once its limit ends after it, whichever step asks.
  const std::vector<plat::db::RequestTimes> holding{plat::db::RequestTimes{}};
  auto earliest = std::chrono::steady_clock::time_point::max();
  auto add = [&](const CMessageRecord& request, std::chrono::steady_clock::time_point due, bool proven,
                 const PendingCheck* check) {
    if (proven_only && !proven) return;
    plat::db::RequestTimes t = TimesOf(lane, request, true);
    // Past its deadline it bounds nothing; past its limit it still does, to its deadline.
    if (due >= t.due + rule.grace || now >= t.due + rule.grace) return;
    if (!proven) {
      const bool given = check != nullptr && lane.passing && check->floor_pass == lane.passes;
      const auto floor_end = given ? check->floor_from + floor : now + floor;
      if (t.due < floor_end) {
        if (check != nullptr && lane.passing && !given) {
          check->floor_pass = lane.passes;
          check->floor_from = now;
        }
        // Its cancel put off to the floor; its end stays a moment before its deadline.
        t.floor = floor_end;
      }
    }
    earliest = std::min(earliest, plat::db::TimeOf(rule, plat::db::Step::kWork, holding, {t}, now).cancel);
    out.push_back(t);
  };
  const auto consider = [&](const std::shared_ptr<PendingCheck>& check) {
    std::chrono::steady_clock::time_point due{};
    bool proven = true;
    if (check->kind == PendingCheck::Kind::Login) {
      if (CPasswordChecks::BehindKey(*check)) return;  // behind an earlier check of its key
      if (!check->submitted) due = lane.checks.DueOf(*check);
      proven = ProvenRight(*check);
    }
    const bool given = lane.passing && check->floor_pass == lane.passes;
    add(check->request, due, proven, check.get());
    if (!given && lane.passing && check->floor_pass == lane.passes) {
      if (lane.floored_pass != lane.passes) {
        lane.floored.clear();
        lane.floored_pass = lane.passes;
      }
      lane.floored.push_back(check);
    }
  };
  for (const auto& [seq, check] : lane.checks.in_flight()) consider(check);
  for (const auto& [seq, check] : lane.checks.saves_waiting()) consider(check);
  // A waiting login is never proven right, and bounds at its limit's end or later, which is
  // at least one limit from its arrival (a step's cancel never comes before a limit's end,
  // and its end, a moment before a deadline, comes as much later): the walk ends at the
  // first that cannot come before the earliest found, so that it costs what it finds, not
  // every login that waits.
  lane.checks.EachLoginByArrival([&](const std::shared_ptr<PendingCheck>& check) {
    const auto arrived = check->request.arrived != std::chrono::steady_clock::time_point{} ? check->request.arrived
                                                                                            : now;
    if (earliest != std::chrono::steady_clock::time_point::max() && arrived + rule.limit >= earliest) return false;
    consider(check);
    return true;
  });
  for (const std::shared_ptr<Crossing>& crossing : lane.crossings) add(crossing->request, {}, true, nullptr);
  return out;
}

bool CSessionHandler::FloorSpent(const Lane& lane) const {
  const plat::db::DeadlineRule rule = Rule();
  if (!lane.passing || rule.limit <= std::chrono::steady_clock::duration::zero()) return false;
  const auto now = std::chrono::steady_clock::now();
  const auto floor = std::min(rule.limit, rule.grace) / 2;
  if (lane.floored_pass != lane.passes) return false;
  for (const std::weak_ptr<PendingCheck>& given : lane.floored) {
    const std::shared_ptr<PendingCheck> check = given.lock();
    // Finished (removed) already: it bounds nothing.
    const auto here = check != nullptr ? lane.checks.all().find(check->seq) : lane.checks.all().end();
    if (here == lane.checks.all().end() || here->second != check) continue;
    if (check->kind != PendingCheck::Kind::Login || ProvenRight(*check) || check->floor_pass != lane.passes) continue;
    // One whose grace has ended bounds nothing any more (Continuations).
    if (now >= TimesOf(lane, check->request, true).due + rule.grace) continue;
    if (check->floor_from + floor <= now + rule.moment) return true;
  }
  return false;
}

std::vector<plat::db::RequestTimes> CSessionHandler::ServedLate(const Lane& lane) const {
  const plat::db::DeadlineRule rule = Rule();
  std::vector<plat::db::RequestTimes> out;
  if (rule.limit <= std::chrono::steady_clock::duration::zero()) return out;
  const auto now = std::chrono::steady_clock::now();
  EachReady(lane, [&](const CMessageRecord& request) {
    const plat::db::RequestTimes t = TimesOf(lane, request, true);
    if (t.due <= now && now < t.due + rule.grace) out.push_back(t);
  });
  return out;
}

void CSessionHandler::EachReady(const Lane& lane, const std::function<void(const CMessageRecord& request)>& f) const {
  // A login holds the set's requests back, and stops a task at once (ServedLate), only once
  // its password is known right:
  // one that may be anyone's (still checked, or its turn still to come) bounds them by the
  // floor of Continuations alone, so that a flood of logins past their limits never keeps
  // the set's clients waiting.
  // A save waiting its turn is served as soon as it comes: the saves take their turns first.
  for (const auto& [seq, check] : lane.checks.all()) {
    if (check->kind != PendingCheck::Kind::Login || (check->submitted && ProvenRight(*check))) {
      f(check->request);
    }
  }
  for (const std::shared_ptr<Crossing>& crossing : lane.crossings) {
    const int state = crossing->state.load(std::memory_order_acquire);
    if (state != Crossing::kDone && state != Crossing::kTimedOut) continue;
    // Its own save keeps the request's deadline (TimesOf), as Continuations counts it.
    f(crossing->request);
  }
}

void CSessionHandler::NextIsLast() { CurrentLane().pass.NextIsLast(); }

void CSessionHandler::EndPass(int /*lane*/) {
  Lane& l = CurrentLane();
  // After the requests, so that their reads are not held up by the logins' writes.
  FinishChecks();
  FinishCrossings();
  l.pass.Finish();
  // Read outside any batch: a login's row and stored hash as committed. Not while a tool
  // holds the set: the pass that follows the hold's end starts them.
  if (!l.held_at_begin) StartChecks();
  current_lane_ = nullptr;
  l.passing = false;
  // What waited for the spent floor is served by the next pass.
  if (std::exchange(l.left_for_floor, false) && services_.pool != nullptr) services_.pool->PostPass(l.number);
  l.held_at_begin = false;
  if (std::exchange(l.left_for_hold, false) && services_.holdWaitHook) services_.holdWaitHook();
}

void CSessionHandler::Send(CServerSocket& connection, const CMessageRecord& message) {
  int32_t size = 0;
  std::shared_ptr<const std::string> wire = Rendered(message, &size, plat::memory::ShareOf(connection.session.accountSet));
  SendWire(connection, size, std::move(wire));
}

void CSessionHandler::SendWire(CServerSocket& connection, int32_t size, std::shared_ptr<const std::string> wire,
                               std::shared_ptr<const std::string> tail, size_t tail_at) {
  PassOutput o;
  o.connection = connection.Ref();
  o.wire = std::move(wire);
  o.size = size;
  o.tail = std::move(tail);
  o.tail_at = tail_at;
  o.awaited = true;
  o.rows = CurrentLane().answers_rows;
  o.row = CurrentLane().answers_row;
  o.place = Making(connection, *o.wire, o.tail.get(), tail_at);
  CurrentLane().pass.Send(std::move(o));
}

std::shared_ptr<const void> CSessionHandler::Making(CServerSocket& connection, const std::string& wire,
                                                    const std::string* tail, size_t tail_at) {
  if (connection.thread() == nullptr) return nullptr;
  const size_t carried = tail != nullptr && tail->size() > tail_at ? tail->size() - tail_at : 0;
  return connection.thread()->Making(wire.capacity() + carried);
}

void CSessionHandler::SendNote(PassOutput::Kind kind, const std::string& text) {
  PassOutput o;
  o.kind = kind;
  o.text = text;
  CurrentLane().pass.Send(std::move(o));
}

void CSessionHandler::Deliver(Outlets& outlets, PassOutput& o) {
  switch (o.kind) {
    case PassOutput::Kind::Message: {
      if (o.from_others) {
        o.connection->thread()->QueueFromOthers(o.size, std::move(o.wire), true);
      } else {
        o.connection->thread()->QueueWire(o.size, std::move(o.wire), false, std::move(o.tail), o.tail_at, o.rows,
                                          std::move(o.row));
      }
      o.place.reset();  // queued: it counts in the part itself now
      if (o.login_answer) o.connection->LoginAnswered();
      (o.awaited ? outlets.to_send : outlets.to_wake).push_back(std::move(o.connection));
      break;
    }
    case PassOutput::Kind::Kick: o.connection->thread()->PostCommand(WorkerCommand::End); break;
    case PassOutput::Kind::LogView: Log(o.text); break;
    case PassOutput::Kind::LoginLog:
      if (services_.loginLog) services_.loginLog(o.text);
      break;
    case PassOutput::Kind::Sync: StartSync(outlets, *o.connection, *o.session, o.step); break;
    case PassOutput::Kind::Change:
      if (services_.pool != nullptr) SendChange(outlets, *o.change);
      break;
    case PassOutput::Kind::Logout:
      if (services_.pool != nullptr) services_.pool->ReportSessionEnd(SessionEnd{o.text, o.account_set});
      break;
  }
}

namespace {

// The most answers of one delivery that the set's thread writes to their sockets itself.
constexpr size_t kAnswersWrittenHere = 8;

}  // namespace

void CSessionHandler::Flush(Outlets& outlets) {
  std::vector<ConnectionRef>& to_send = outlets.to_send;
  std::vector<ConnectionRef>& to_wake = outlets.to_wake;
  auto sorted = [](std::vector<ConnectionRef>& connections) {
    std::sort(connections.begin(), connections.end());
    connections.erase(std::unique(connections.begin(), connections.end()), connections.end());
  };
  sorted(to_send);
  sorted(to_wake);
  // A few answers are written here, first: a hop through the worker would stand between
  // each and its client. Many are left to their workers, which write them side by side
  // while this thread goes on with the next pass.
  if (to_send.size() > kAnswersWrittenHere) {
    to_wake.insert(to_wake.end(), to_send.begin(), to_send.end());
    to_send.clear();
    sorted(to_wake);
  }
  for (const ConnectionRef& connection : to_send) connection->thread()->SendNow();
  for (const ConnectionRef& connection : to_wake) {
    if (!std::binary_search(to_send.begin(), to_send.end(), connection)) connection->thread()->WakeToSend();
  }
  to_send.clear();
  to_wake.clear();
}

// A saved change on its way: its receivers, chosen when it was made, are chosen again by
// their sessions as they are when it is sent.
struct ChangeToSend {
  ChangeToSend(const CMessageRecord& message, int set) : change(message), accountSet(set), filter(change) {
    if (std::string key = filter.RowKey(); !key.empty()) row = std::make_shared<const std::string>(std::move(key));
  }
  const CMessageRecord change;
  const int accountSet;
  const CChangeFilter filter;  // reads `change`
  std::shared_ptr<const std::string> row;  // its row's table and key (RowKeyOf)
  std::vector<ConnectionRef> chosen;
};

void CSessionHandler::Announce(const CMessageRecord& change, int accountSet) {
  if (services_.pool == nullptr) return;
  auto pending = std::make_shared<ChangeToSend>(change, accountSet);
  if (!pending->filter.offered()) return;
  // A save's answer follows the change of its row.
  if (current_lane_ != nullptr && !current_lane_->saving.empty() && !current_lane_->answers_row &&
      current_lane_->saving == change.msgtype && pending->row) {
    current_lane_->answers_row = pending->row;
  }
  pending->chosen = services_.pool->Working([&](const CServerSocket& receiver) { return Wants(*pending, receiver); });
  if (pending->chosen.empty()) return;
  // In a pass of the set's own lane the change waits for the pass's commit; elsewhere it
  // has committed already, in a transaction of its own.
  if (current_lane_ != nullptr && current_lane_->number == accountSet) {
    PassOutput o;
    o.kind = PassOutput::Kind::Change;
    o.change = std::move(pending);
    current_lane_->pass.Send(std::move(o));
    return;
  }
  Outlets now;
  SendChange(now, *pending);
  Flush(now);
}

bool CSessionHandler::Wants(const ChangeToSend& pending, const CServerSocket& receiver) const {
  return pending.filter.Wants(receiver.session, pending.accountSet, services_.webFlag == "Y") != 0;
}

void CSessionHandler::SendChange(Outlets& outlets, const ChangeToSend& pending) {
  // Chosen again and queued in one hold of the pool lock: a connection that has logged in
  // to another set since the change was made gets none of it, and one that logs in while
  // it is sent gets it before its new session's answers.
  int32_t size = 0;
  // Rendered once, counted once in the set's share: every receiver gets the same bytes.
  std::shared_ptr<const std::string> wire = Rendered(pending.change, &size, plat::memory::ShareOf(pending.accountSet));
  // Its row's table and key: a receiver's read of that row leaves after it.
  const std::shared_ptr<const std::string>& row = pending.row;
  std::vector<ConnectionRef> receivers = services_.pool->StillWanted(
      pending.chosen, [&](const CServerSocket& receiver) { return Wants(pending, receiver); },
      [&](CServerSocket& receiver) { receiver.thread()->QueueFromOthers(size, wire, false, row); });
  for (ConnectionRef& receiver : receivers) outlets.to_wake.push_back(std::move(receiver));
}

namespace {

// What a connection's session layer holds and a rerun of its requests must start from.
struct SavedState {
  SessionContext session;
  int32_t accountSet = 0;
  std::string sessionUser;
  SocketStatus status = SocketStatus::Closed;
  bool hasSlots = false;
  CResultSlots slots;
};

}  // namespace

std::function<void()> CSessionHandler::SaveState(CServerSocket& connection) {
  auto saved = std::make_shared<SavedState>();
  saved->session = connection.session;
  saved->accountSet = connection.accountSet.load();
  saved->sessionUser = connection.GetSessionUser();
  saved->status = connection.GetStatus();
  if (auto* ext = dynamic_cast<SlotsExtension*>(connection.extension.get())) {
    saved->hasSlots = true;
    saved->slots = ext->slots;  // the rows themselves are shared, not copied
  }
  return [this, kept = connection.Ref(), saved] {
    CServerSocket& connection = *kept;
    UpdateSession(connection, [&] {
      connection.session = saved->session;
      connection.accountSet = saved->accountSet;
      connection.SetSessionUser(saved->sessionUser);
    });
    connection.SetStatus(saved->status);
    // Empty slots where there were none: the reader connection of its own stays.
    SlotsOf(connection) = saved->hasSlots ? saved->slots : CResultSlots();
  };
}

bool CSessionHandler::UpdateSession(CServerSocket& connection, const std::function<void()>& update) {
  if (services_.pool != nullptr) return services_.pool->UpdateSession(connection, update);
  update();
  return true;
}

void CSessionHandler::Use(CDbGateway& gateway, VerbAccess access) {
  CCommitBatch& batch = CurrentLane().batch;
  if (access == VerbAccess::Write) batch.Write(gateway.database());
  if (access == VerbAccess::WriteAlone) batch.WriteAlone(gateway.database());
  if (access == VerbAccess::Read) batch.Read(gateway.database());
}

void CSessionHandler::Log(const std::string& line) {
  if (services_.logView) services_.logView(line);
}

namespace {

SlotsExtension& StateOf(CServerSocket& connection) {
  auto* ext = dynamic_cast<SlotsExtension*>(connection.extension.get());
  if (ext == nullptr) {
    auto made = std::make_unique<SlotsExtension>();
    ext = made.get();
    connection.extension = std::move(made);
  }
  return *ext;
}

}  // namespace

CResultSlots& CSessionHandler::SlotsOf(CServerSocket& connection) { return StateOf(connection).slots; }

CDbGateway* CSessionHandler::OwnReader(CServerSocket& connection, CReaderPool& readers) {
  SlotsExtension& state = StateOf(connection);
  if (state.own_pool != &readers) {
    // A session on another account set than before: that set's connection goes. One that
    // cannot be had (all taken, or refused) is not asked for again on every read: the
    // session's reads on this set share the pool's connections. One that the set's SQLite
    // share has no room for now is asked for again at the next read.
    state.own.reset();
    bool no_room = false;
    state.own = readers.OpenOwn(&no_room);
    state.own_pool = no_room ? nullptr : &readers;
  }
  if (!state.own) return nullptr;
  // Once the worker waits for its client again, the connection's page caches may be emptied.
  if (connection.thread() != nullptr) connection.thread()->WantIdle();
  return &state.own->Fresh();
}

void CSessionHandler::Idle(CServerSocket& connection) {
  // Made by OwnReader on this worker before it asked for this call, and never replaced.
  auto* state = dynamic_cast<SlotsExtension*>(connection.extension.get());
  if (state != nullptr && state->own) state->own->Idle();
}

bool CSessionHandler::WantsNotification(CServerSocket& connection, const CMessageRecord& change,
                                        int accountSet) {
  if (!IsOaNotifyCode(change) && !IsMasterNotifyCode(change)) return false;
  return ::WantsNotification(connection.session, change, accountSet, services_.webFlag == "Y") == 1;
}
