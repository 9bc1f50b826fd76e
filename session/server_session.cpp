#include "session/server_session.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "db/credentials.h"
#include "db/gateway.h"
#include "db/reader_pool.h"
#include "message/text_utils.h"
#include "net/connection_pool.h"
#include "net/frame.h"
#include "net/server_thread.h"
#include "platform/db/db.h"
#include "platform/text.h"
#include "rules/rule_runner.h"
#include "session/login_text.h"
#include "session/notify.h"
#include "session/result_slots.h"
#include "session/sync.h"
#include "session/table_dispatch.h"
#include "tables/collaboration/InstantMessage.h"
#include "tables/system/Admin.h"
#include "tables/system/GenericConfig.h"
#include "tables/system/UserInfo.h"

namespace {

// The cursor slots a connection keeps for its life.
class SlotsExtension : public CSessionExtension {
 public:
  CResultSlots slots;
};

// The length of the reply's wire text when it is too long for one frame; 0 when it fits.
// The texts alone bound it, so only a reply near the limit is rendered to be measured.
size_t LengthBeyondOneFrame(const CMessageRecord& reply) {
  const char letter = reply.size == kSizeEnciphered ? 'E' : 'X';  // as the reply queue sends it
  size_t bound = reply.socketmsg.size() + 17 + 3 * 11;
  for (const std::string* text : {&reply.entdate, &reply.src, &reply.dest, &reply.sockettype, &reply.msgtype,
                                  &reply.msgcode, &reply.sendto, &reply.sendroute, &reply.recvfrom,
                                  &reply.recvroute, &reply.rexmit, &reply.reject, &reply.logtime}) {
    bound += text->size();
  }
  if (MessageFrameFits(letter, bound)) return 0;
  std::string wire;
  reply.ToWireText(wire);
  return MessageFrameFits(letter, wire.size()) ? 0 : wire.size();
}

// The answer "N" that stands in for a reply too long for one frame: the worker would drop
// that reply, and the client would wait for it for ever.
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

}  // namespace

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

CSessionHandler::CSessionHandler(SessionServices services)
    : services_(std::move(services)),
      batch_(services_.batch != nullptr ? *services_.batch : own_batch_),
      pass_(batch_, *this),
      checks_(services_.passwordPool,
              [pool = services_.pool] {
                if (pool != nullptr) pool->PostToMain(" ");
              },
              services_.checkHook) {
  for (int n = 1; n <= 19; ++n) reads_beside_ = reads_beside_ || ReadersOf(n) != nullptr;
}

void CSessionHandler::BeginPass(bool single) { pass_.Begin(single); }

void CSessionHandler::EndPass() {
  // After the requests, so that their reads are not held up by the logins' writes.
  FinishChecks();
  pass_.Finish();
  // Read outside any batch: a login's row and stored hash as committed.
  StartChecks();
}

namespace {

// A message as its connection's worker sends it: `size` -200 (scrambled) unless it is -100.
std::shared_ptr<const std::string> Rendered(const CMessageRecord& message, int32_t* size) {
  CMessageRecord m = message;
  if (m.size != kSizeEnciphered) m.size = kSizeScrambled;
  auto wire = std::make_shared<std::string>();
  m.ToWireText(*wire);
  *size = m.size;
  return wire;
}

}  // namespace

void CSessionHandler::Send(CServerSocket& connection, const CMessageRecord& message) {
  PassOutput o;
  o.connection = &connection;
  o.wire = Rendered(message, &o.size);
  o.awaited = true;
  pass_.Send(std::move(o));
}

void CSessionHandler::SendNote(PassOutput::Kind kind, const std::string& text) {
  PassOutput o;
  o.kind = kind;
  o.text = text;
  pass_.Send(std::move(o));
}

void CSessionHandler::Deliver(PassOutput& o) {
  switch (o.kind) {
    case PassOutput::Kind::Message: {
      CServerThread* worker = o.connection->thread();
      worker->QueueWire(o.size, std::move(o.wire), false);
      (o.awaited ? to_send_ : to_wake_).push_back(worker);
      break;
    }
    case PassOutput::Kind::Kick: o.connection->thread()->PostCommand("KK"); break;
    case PassOutput::Kind::LogView: Log(o.text); break;
    case PassOutput::Kind::LoginLog:
      if (services_.loginLog) services_.loginLog(o.text);
      break;
    case PassOutput::Kind::Sync: StartSync(*o.connection, *o.session); break;
  }
}

namespace {

// The most answers of one delivery that the main thread writes to their sockets itself.
constexpr size_t kAnswersWrittenHere = 8;

}  // namespace

void CSessionHandler::Flush() {
  auto sorted = [](std::vector<CServerThread*>& workers) {
    std::sort(workers.begin(), workers.end());
    workers.erase(std::unique(workers.begin(), workers.end()), workers.end());
  };
  sorted(to_send_);
  sorted(to_wake_);
  // A few answers are written here, first: a hop through the worker would stand between
  // each and its client. Many are left to their workers, which write them side by side
  // while this thread goes on with the next pass.
  if (to_send_.size() > kAnswersWrittenHere) {
    to_wake_.insert(to_wake_.end(), to_send_.begin(), to_send_.end());
    to_send_.clear();
    sorted(to_wake_);
  }
  for (CServerThread* worker : to_send_) worker->SendNow();
  for (CServerThread* worker : to_wake_) {
    if (!std::binary_search(to_send_.begin(), to_send_.end(), worker)) worker->WakeToSend();
  }
  to_send_.clear();
  to_wake_.clear();
}

void CSessionHandler::Announce(const CMessageRecord& change, int accountSet) {
  if (services_.pool == nullptr) return;
  const CChangeFilter filter(change);
  if (!filter.offered()) return;
  // Outside a pass the change leaves at once, so the receivers must stay until then.
  std::lock_guard<std::recursive_mutex> hold(services_.pool->lock());
  std::shared_ptr<const std::string> wire;
  int32_t size = 0;
  for (CServerSocket* receiver : services_.pool->Working()) {
    if (filter.Wants(receiver->session, accountSet, services_.webFlag == "Y") == 0) continue;
    if (!wire) wire = Rendered(change, &size);  // once: every receiver gets the same bytes
    PassOutput o;
    o.connection = receiver;
    o.wire = wire;
    o.size = size;
    pass_.Send(std::move(o));
  }
}

namespace {

// What a connection's session layer holds and a rerun of its requests must start from.
struct SavedState {
  SessionContext session;
  int32_t accountSet = 0;
  std::string sessionUser;
  std::string status;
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
  return [this, &connection, saved] {
    connection.session = saved->session;
    connection.accountSet = saved->accountSet;
    connection.SetSessionUser(saved->sessionUser);
    connection.SetStatus(saved->status);
    if (saved->hasSlots) {
      SlotsOf(connection) = saved->slots;
    } else {
      connection.extension.reset();
    }
  };
}

bool CSessionHandler::Execute(PassRequest& r) {
  CMessageRecord request = r.request;
  const auto* check = static_cast<const PendingCheck*>(r.state.get());
  switch (r.kind) {
    case kLogin: return QueueLogin(*r.connection, request);
    case kFinishLogin: return FinishLogin(*r.connection, *check, request);
    case kFinishSave: return FinishSave(*r.connection, *check, request);
    default: return DispatchWork(*r.connection, request);
  }
}

void CSessionHandler::RunInPass(CServerSocket& connection, Kind kind, const CMessageRecord& request) {
  PassRequest r;
  r.connection = &connection;
  r.kind = kind;
  r.request = request;
  pass_.Run(std::move(r));
}

void CSessionHandler::Use(CDbGateway& gateway, Access access) {
  if (access == Access::Write) batch_.Write(gateway.database());
  if (access == Access::WriteAlone) batch_.WriteAlone(gateway.database());
  if (access == Access::Read) batch_.Read(gateway.database());
}

void CSessionHandler::Log(const std::string& line) {
  if (services_.logView) services_.logView(line);
}

CResultSlots& CSessionHandler::SlotsOf(CServerSocket& connection) {
  auto* ext = dynamic_cast<SlotsExtension*>(connection.extension.get());
  if (ext == nullptr) {
    auto made = std::make_unique<SlotsExtension>();
    ext = made.get();
    connection.extension = std::move(made);
  }
  return ext->slots;
}

namespace {

bool NormalStatus(const CUserInfoRecord& row) { return row.status == GBK_TEXT("正常"); }

// Whether the password that the check verified is still the user's: the same stored hash,
// or, for a user without one, a row whose own password column still matches.
bool StillChecked(plat::db::Database& db, const PendingCheck& check, const CUserInfoRecord& row) {
  std::string hash;
  const bool stored = ReadCredential(db, check.user, check.company, &hash);
  if (check.plain) return !stored && MatchesPlain(row.userpassword, check.password);
  return stored && hash == check.storedHash;
}

}  // namespace

std::string CSessionHandler::VerifyLogin(const PendingCheck& check, SessionContext& candidate, bool& failed) {
  candidate.accountSet = check.accountSet;
  candidate.syncDate = check.syncDate;
  CDbGateway* gateway = services_.gateway ? services_.gateway(check.accountSet) : nullptr;
  if (gateway == nullptr) return "N";
  try {
    // The row as it is now: an edit made while the password was checked is kept, and a
    // status changed meanwhile refuses.
    Use(*gateway, Access::Write);
    CUserInfoRecord row;
    row.userid = check.user;
    row.CompCode = check.company;
    if (gateway->Get(row) == 0) return "N";
    if (!NormalStatus(row)) return "N";
    if (!check.match || !StillChecked(gateway->database(), check, row)) return "N";
    candidate.previousLogon = row.logontime;
    row.active = "Y";
    row.logontime = NowStamp();
    row.userpassword.clear();  // keeps the stored password
    gateway->Upsert(row);
    if (check.plain && !check.hash.empty()) {
      ConvertPlainPassword(gateway->database(), check.user, check.company, check.hash);
    }
    candidate.userId = row.userid;
    candidate.userName = row.username;
    candidate.userRight = row.userright;
    candidate.compCode = row.CompCode;
    candidate.depCode = row.DepCode;
    candidate.userPermit = row.userpermit;
    candidate.userLimit = row.userlimit;
    candidate.compCodeList = row.CompCodeList;
    candidate.listFlag = row.ListFlag;
    return row.userright;
  } catch (const std::exception& e) {
    Log("login of " + check.user + " on account set " + std::to_string(check.accountSet) +
        " failed: " + RejectText(e.what()));
    failed = true;
    return "N";
  }
}

CMessageRecord CSessionHandler::LoginAnswer(const CServerSocket& connection, const std::string& answer) const {
  CAdminRecord a;
  a.gapfrom = -1;
  a.gapto = -1;
  a.testreqid = "R";
  a.encryptmethod = connection.encryptMethod;
  a.logflag = "P";
  if (answer == "N" || answer == "END") {
    a.text = answer;
  } else {
    const SessionContext& s = connection.session;
    a.text = "Y:" + s.userRight + ":" + s.userId + ":" + s.compCode + ":" + s.depCode + ":" +
             s.userPermit + ":" + s.compCodeList + ":" + FormatInt(s.listFlag) + ":" + s.userLimit + ":" +
             s.userName + ":" + services_.webFlag;
  }
  CMessageRecord m;
  a.ToText(m);
  m.msgtype = "AD";
  m.msgcode = "LN";
  return m;
}

void CSessionHandler::SendLoginAnswer(CServerSocket& connection, const std::string& answer) {
  Send(connection, LoginAnswer(connection, answer));
}

void CSessionHandler::Login(CServerSocket& connection, CMessageRecord& request) {
  PassRequest r;
  r.connection = &connection;
  r.kind = kLogin;
  r.request = request;
  r.again = false;  // its queuing stands; the password check runs once
  pass_.Run(std::move(r));
}

// A login is cut into its parts and waits for its password check, its connection paused;
// one that can name no open account set is refused at once.
bool CSessionHandler::QueueLogin(CServerSocket& connection, CMessageRecord& request) {
  CAdminRecord admin;
  admin.FromText(request);
  auto check = std::make_shared<PendingCheck>();
  check->kind = PendingCheck::Kind::Login;
  check->connection = connection.serial;
  check->request = request;
  LoginText login = ParseLoginText(admin.text);
  check->user = std::move(login.user);
  check->password = std::move(login.password);
  check->accountSet = login.accountSet;
  check->syncDate = std::move(login.syncDate);
  check->company = std::move(login.company);
  CDbGateway* gateway = nullptr;
  if (check->accountSet >= 1 && check->accountSet <= 19 && services_.gateway) {
    gateway = services_.gateway(check->accountSet);
  }
  if (gateway == nullptr || !gateway->is_open()) {
    if (gateway != nullptr && !gateway->unavailable().empty()) {
      Log("login of " + check->user + " on account set " + std::to_string(check->accountSet) +
          " refused: the account set is unavailable: " + RejectText(gateway->unavailable()));
    }
    connection.SetStatus("O");
    SendLoginAnswer(connection, "N");
    return true;
  }
  connection.paused = true;
  checks_.Add(std::move(check));
  return true;
}

void CSessionHandler::StartChecks() {
  bool wake = false;
  for (const std::shared_ptr<PendingCheck>& check : checks_.Unsubmitted()) {
    CServerSocket* connection = services_.pool != nullptr ? services_.pool->Find(check->connection) : nullptr;
    if (connection == nullptr) {
      checks_.Remove(check.get());  // the connection has gone: nothing to answer
      continue;
    }
    if (check->kind == PendingCheck::Kind::Login && !PrepareLoginCheck(*check)) {
      // Refused before any password work; read outside any batch, so nothing waits.
      checks_.Remove(check.get());
      connection->SetStatus("O");
      SendLoginAnswer(*connection, "N");
      connection->paused = false;
      wake = true;
      continue;
    }
    checks_.Submit(check);
    wake = wake || check->done.load();
  }
  if (wake && services_.pool != nullptr) services_.pool->PostToMain(" ");
}

bool CSessionHandler::PrepareLoginCheck(PendingCheck& check) {
  CDbGateway* gateway = services_.gateway(check.accountSet);
  try {
    CUserInfoRecord row;
    row.userid = check.user;
    row.CompCode = check.company;
    if (gateway->Get(row) == 0 || !NormalStatus(row)) return false;
    if (ReadCredential(gateway->database(), check.user, check.company, &check.storedHash)) return true;
    // A user whose password is not converted yet: the row's own column decides at once,
    // and a match is converted (hashed on the pool) when the login finishes.
    if (!MatchesPlain(row.userpassword, check.password)) return false;
    check.plain = true;
    if (check.password.empty()) {
      check.match = true;
      check.done = true;
    }
    return true;
  } catch (const std::exception& e) {
    Log("login of " + check.user + " on account set " + std::to_string(check.accountSet) +
        " failed: " + RejectText(e.what()));
    return false;
  }
}

void CSessionHandler::FinishChecks() {
  for (const std::shared_ptr<PendingCheck>& check : checks_.Ready()) {
    checks_.Remove(check.get());
    // A login or save whose connection has closed meanwhile is dropped: no kick, no update.
    CServerSocket* connection = services_.pool != nullptr ? services_.pool->Find(check->connection) : nullptr;
    if (connection == nullptr) continue;
    PassRequest r;
    r.connection = connection;
    r.kind = check->kind == PendingCheck::Kind::Login ? kFinishLogin : kFinishSave;
    r.request = check->request;
    r.state = check;
    pass_.Run(std::move(r));
    if (services_.pool != nullptr) services_.pool->PostToMain(" ");  // for what waited behind it
  }
}

bool CSessionHandler::FinishSave(CServerSocket& connection, const PendingCheck& check, CMessageRecord& request) {
  connection.paused = false;
  CDbGateway* gateway = services_.gateway(connection.session.accountSet);
  if (gateway != nullptr) gateway->SetPasswordHash(check.password, check.hash);
  const bool ok = DispatchWork(connection, request);
  if (gateway != nullptr) gateway->SetPasswordHash(std::string(), std::string());
  return ok;
}

// The login's steps once its password is checked, in their order: the row's update, the
// kick of the user's earlier login, the version test, the session, the answer, the log
// lines, the synchronisation and "END".
bool CSessionHandler::FinishLogin(CServerSocket& connection, const PendingCheck& check, CMessageRecord& request) {
  connection.paused = false;
  CAdminRecord admin;
  admin.FromText(request);
  SessionContext candidate;
  bool failed = false;
  std::string answer = VerifyLogin(check, candidate, failed);
  if (answer != "N" && services_.pool != nullptr) {
    // The user's other connections end; this one, logging in again, takes the new session.
    for (CServerSocket* other : services_.pool->SessionsOf(candidate.userId, candidate.accountSet, &connection)) {
      PassOutput kick;
      kick.kind = PassOutput::Kind::Kick;
      kick.connection = other;
      pass_.Send(std::move(kick));
    }
  }
  connection.SetStatus("O");
  // Versions compare byte by byte as unsigned values, as strcmp does.
  if (admin.testreqid.compare("1.03") < 0) answer = "N";
  if (answer != "N") {
    connection.session = candidate;
    connection.accountSet = candidate.accountSet;
    if (connection.GetSessionUser().empty()) {
      // The key by which the pool finds the user's connections: the user code, leading
      // blanks removed.
      const std::string& id = candidate.userId;
      const size_t first = id.find_first_not_of(' ');
      connection.SetSessionUser(first == std::string::npos ? std::string() : id.substr(first));
    }
  }
  SendLoginAnswer(connection, answer);
  if (answer == "N") return !failed;

  const std::string line = "   " + check.user + "  " + FormatInt(candidate.accountSet) + "   " + admin.testreqid +
                           GBK_TEXT("  登录  -- ") + connection.PeerAddress();
  if (!check.user.empty()) SendNote(PassOutput::Kind::LogView, line);
  SendNote(PassOutput::Kind::LoginLog, "\r\n" + NowStamp() + "   " + line);

  // The synchronisation reads what the login's update committed: it starts once the
  // pass has committed, right behind the answer.
  PassOutput sync;
  sync.kind = PassOutput::Kind::Sync;
  sync.connection = &connection;
  sync.session = std::make_shared<const SessionContext>(connection.session);
  pass_.Send(std::move(sync));
  return true;
}

bool CSessionHandler::MustWait(CServerSocket& connection, const CMessageRecord& request) {
  if (!services_.accountSetHeld) return false;
  int set = connection.session.accountSet;
  if (request.msgtype == "AD" && request.msgcode == "LN") {
    CAdminRecord login;
    login.FromText(request);
    set = ParseLoginText(login.text).accountSet;
  }
  return set >= 1 && set <= 19 && services_.accountSetHeld(set);
}

void CSessionHandler::UserOffline(const std::string& text) {
  std::string rest = text;
  const std::string user = NextToken(rest, ",");
  const int set = TextToInt(NextToken(rest, ","));
  if (set < 1 || set > 19) return;
  CDbGateway* gateway = services_.gateway ? services_.gateway(set) : nullptr;
  if (gateway != nullptr && gateway->is_open()) {
    try {
      CUserInfoRecord row;
      row.userid = user;
      row.CompCode = "001";
      if (gateway->Get(row) == 1) {
        row.active = "N";
        row.exittime = NowStamp();
        row.userpassword.clear();
        gateway->Upsert(row);
      }
    } catch (const plat::db::DbError& e) {
      Log("logout of " + user + " could not be stored: " + RejectText(e.what()));
    }
  }
  const std::string line = "    " + user + GBK_TEXT("    离线");
  Log(line);
  if (services_.loginLog) services_.loginLog("\r\n" + NowStamp() + "   " + line);
}

bool CSessionHandler::WantsNotification(CServerSocket& connection, const CMessageRecord& change,
                                        int accountSet) {
  if (!IsOaNotifyCode(change) && !IsMasterNotifyCode(change)) return false;
  return ::WantsNotification(connection.session, change, accountSet, services_.webFlag == "Y") == 1;
}

void CSessionHandler::NextNumber(CMessageRecord& request, CDbGateway& gateway, CMessageRecord& reply) {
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
  gateway.Upsert(counter);
  counter.ToText(reply);
  reply.msgtype = "GC";
  reply.msgcode = "R2";
  reply.dest = "Y";
  reply.entdate = TodayCompact();
}

void CSessionHandler::ServeRead(CServerSocket& connection, CMessageRecord& request, CDbGateway& gateway,
                                CMessageRecord& reply, bool& reply_due, const Sink& send, const Sink& answer,
                                const std::function<void()>& before_read) {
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
  if (request.src == "Select") {
    before_read();
    slots.CursorSelect(request, gateway);
  } else if (request.src == "SetMsgNum") {
    slots.BulkSend(request, send);
  } else {
    CMessageRecord cursor;
    if (slots.RunCursorOperation(request.src, request, cursor)) {
      cursor.logtime = request.logtime;
      answer(cursor);
    }
  }
}

CReaderPool* CSessionHandler::ReadersOf(int account_set) const {
  return services_.readers ? services_.readers(account_set) : nullptr;
}

bool CSessionHandler::IsRead(const CMessageRecord& request) const {
  if (!reads_beside_) return false;
  // "AD" never reaches the dispatcher: Admin rows are not read by request.
  if (request.msgtype == "AD") return false;
  if (request.msgcode == "R1") return request.msgtype != "GC";  // "GC" advances a counter
  if (request.msgcode != "S1") return false;
  return request.src == "Select" || request.src == "SetMsgNum" || CResultSlots::IsCursorOperation(request.src);
}

CReaderPool* CSessionHandler::ReadersBeside(int account_set) const {
  // While a tool holds the account set its reads wait on the main thread's queue, as its
  // other requests do.
  if (services_.accountSetHeld && account_set >= 1 && account_set <= 19 && services_.accountSetHeld(account_set)) {
    return nullptr;
  }
  return ReadersOf(account_set);
}

bool CSessionHandler::ReadsOnMain(CServerSocket& connection) {
  return ReadersBeside(connection.session.accountSet) == nullptr;
}

CSessionHandler::ReadStart CSessionHandler::StartRead(CServerSocket& connection, const CMessageRecord& request,
                                                      bool here) {
  // Nothing of the connection runs on the main thread now, so its session stands still.
  const int set = connection.session.accountSet;
  if (set == 0) return ReadStart::Done;  // no session: served nothing
  CReaderPool* readers = ReadersBeside(set);
  if (readers == nullptr) return ReadStart::OnMain;
  if (here) {
    // Served by the connection's worker on a connection no reader uses now: the answer
    // leaves from the thread that received the request.
    if (CReaderPool::Lease reader = readers->Borrow()) {
      CMessageRecord copy = request;
      return ServeBeside(connection, copy, *reader) ? ReadStart::OnMain : ReadStart::Done;
    }
  }
  const bool started = readers->Submit([this, &connection, copy = request](CDbGateway& reader) mutable {
    CServerThread* worker = connection.thread();
    if (ServeBeside(connection, copy, reader)) {
      worker->ReturnToMain(copy);
    } else {
      worker->ReadDone();
    }
  });
  return started ? ReadStart::Started : ReadStart::OnMain;
}

void CSessionHandler::LogAnyThread(const std::string& line) const {
  if (services_.pool != nullptr) services_.pool->Log(line);
}

bool CSessionHandler::ServeBeside(CServerSocket& connection, CMessageRecord& request, CDbGateway& reader) {
  CServerThread* worker = connection.thread();
  // The place is taken before the database is read: a change committed after the read's
  // snapshot reaches the client after the answer.
  CServerThread::Reservation place = worker->Reserve();
  auto send = [&](CMessageRecord& m) {
    // The message is the read's own: rendered as it stands, without a copy.
    if (m.size != kSizeEnciphered) m.size = kSizeScrambled;
    auto wire = std::make_shared<std::string>();
    m.ToWireText(*wire);
    worker->QueueReserved(place, m.size, std::move(wire), false);
  };
  // An answer too long for one frame is answered "N" instead (the worker would drop it).
  auto answer = [&](CMessageRecord& m) {
    if (const size_t length = LengthBeyondOneFrame(m); length != 0) {
      m = TooLongAnswer(m, length);
      LogAnyThread("answer to " + request.msgcode + " " + request.msgtype + " " + request.src + " of " +
                   connection.session.userId + " refused: " + m.reject);
    }
    send(m);
  };
  CMessageRecord reply;
  bool reply_due = false;
  bool writes = false;
  const bool select = request.msgcode == "S1" && request.src == "Select";
  try {
    if (select) {
      // Nothing that a client's query might write stays: it runs in a read transaction
      // that is rolled back.
      plat::db::Database& db = reader.database();
      db.BeginSnapshot();
      try {
        ServeRead(connection, request, reader, reply, reply_due, send, answer, [] {});
      } catch (...) {
        // The query's own failure is what counts (a refused write goes to the main thread).
        try {
          db.Rollback();
        } catch (const plat::db::DbError&) {
        }
        throw;
      }
      db.Rollback();
    } else {
      ServeRead(connection, request, reader, reply, reply_due, send, answer, [] {});
    }
  } catch (const std::exception& e) {
    // A query that writes: the main thread runs it, as it runs every write.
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
  if (reply_due && !writes) {
    reply.logtime = request.logtime;
    answer(reply);
  }
  worker->CloseReserved(place);
  return writes;
}

void CSessionHandler::StartSync(CServerSocket& connection, const SessionContext& session) {
  CServerThread* worker = connection.thread();
  if (CReaderPool* readers = ReadersBeside(session.accountSet)) {
    // The connection's next requests wait until "END" is queued; the changes that commit
    // from now on reach the client after it.
    worker->StartHeldRead();
    CServerThread::Reservation place = worker->Reserve();
    auto shared = std::make_shared<const SessionContext>(session);
    if (readers->Submit([this, &connection, shared, place](CDbGateway& reader) {
          RunSync(connection, *shared, reader, place);
        })) {
      return;
    }
    worker->CloseReserved(place);
    worker->ReadDone();
  }
  // Here nothing else runs meanwhile, so every query sees the same moment.
  CDbGateway* gateway = services_.gateway(session.accountSet);
  if (gateway != nullptr) {
    SyncAll(
        session, *gateway,
        [&](std::shared_ptr<const std::string> wire) { worker->QueueWire(kSizeScrambled, std::move(wire), false); },
        [&](const std::string& table, const std::string& error) {
          Log("synchronisation of " + table + " skipped: " + RejectText(error));
        });
  }
  int32_t size = 0;
  std::shared_ptr<const std::string> end = Rendered(LoginAnswer(connection, "END"), &size);
  worker->QueueWire(size, std::move(end), false);
  to_wake_.push_back(worker);
}

void CSessionHandler::RunSync(CServerSocket& connection, const SessionContext& session, CDbGateway& reader,
                              CServerThread::Reservation place) {
  CServerThread* worker = connection.thread();
  // The rows are queued a batch at a time, and the batch sent at once: the client reads
  // while the rest are still being read.
  constexpr size_t kBatch = 256;
  std::vector<std::shared_ptr<const std::string>> batch;
  batch.reserve(kBatch);
  bool wanted = true;
  auto queue = [&](std::shared_ptr<const std::string> wire) {
    batch.push_back(std::move(wire));
    if (batch.size() < kBatch) return;
    wanted = wanted && worker->QueueReserved(place, kSizeScrambled, batch, true);
    batch.clear();
  };
  try {
    // One snapshot for every query: the account set as of one moment, after the login's
    // update.
    plat::db::Database& db = reader.database();
    db.BeginSnapshot();
    if (services_.syncHook) services_.syncHook();
    SyncAll(
        session, reader, queue,
        [&](const std::string& table, const std::string& error) {
          LogAnyThread("synchronisation of " + table + " skipped: " + RejectText(error));
        },
        [&] { return wanted; });
    db.Rollback();
  } catch (const std::exception& e) {
    LogAnyThread("synchronisation of " + session.userId + " failed: " + RejectText(e.what()));
    try {
      reader.database().Rollback();
    } catch (const plat::db::DbError&) {
    }
  }
  if (wanted) {
    int32_t size = 0;
    batch.push_back(Rendered(LoginAnswer(connection, "END"), &size));
    worker->QueueReserved(place, size, batch, false);
  }
  worker->CloseReserved(place);
  worker->ReadDone();
}

// Each branch first joins the batch as it will use the database, so that a request
// refused there is still answered.
void CSessionHandler::Route(CServerSocket& connection, CMessageRecord& request, CDbGateway& gateway,
                            CMessageRecord& reply, bool& reply_due) {
  const std::string& code = request.msgcode;
  const SessionContext& session = connection.session;
  if (code == "R1" && request.msgtype == "GC") {
    reply_due = true;
    Use(gateway, Access::Write);
    NextNumber(request, gateway, reply);
  } else if (code == "R1" || code == "S1") {
    ServeRead(
        connection, request, gateway, reply, reply_due, [&](CMessageRecord& m) { Send(connection, m); },
        [&](CMessageRecord& m) { SendInOneFrame(connection, request, m); }, [&] { Use(gateway, Access::Read); });
  } else if (code == "W1") {
    reply_due = true;
    if (request.msgtype == "IM") {
      reply.msgtype = "IM";
      reply.msgcode = "W2";
      CInstantMessageRecord im;
      im.FromText(request);
      // Only the sender's own messages are relayed.
      bool delivered = false;
      if (im.SenderID == session.userId && services_.pool != nullptr) {
        request.msgcode = "TS";
        for (CServerSocket* receiver :
             services_.pool->UserReceivers(im.ReceiverCompCode, im.ReceiverDepCode, im.ReceiverID)) {
          Send(*receiver, request);
          delivered = true;
        }
      }
      reply.dest = delivered ? "Y" : "N";
    } else {
      reply.msgtype = request.msgtype;
      reply.msgcode = "W2";
      reply.dest = "N";
      // A save that is one statement and nothing else is atomic by itself.
      const bool alone = SavesOnlyItsRow(request) && SavesInOneStatement(request, gateway);
      Use(gateway, alone ? Access::WriteAlone : Access::Write);
      const RuleContext rules{gateway, services_.localDb, session, services_.gateway};
      if (SaveWithRules(request, rules, DispatchSave) == 0) return;
      reply.dest = "Y";
      RunAfterWriteHooks(request, rules);
    }
  } else if (code == "D3") {
    reply_due = true;
    reply.msgtype = request.msgtype;
    reply.msgcode = "D4";
    reply.dest = "N";
    Use(gateway, Access::Write);
    if (RunBeforeDeleteHooks(request, {gateway, services_.localDb, session, services_.gateway}) == 0) return;
    reply.dest = DispatchDelete(request, gateway) ? "Y" : "N";
  } else if (request.msgtype == "UR" && code == "RRU") {
    CUserInfoRecord user;
    user.FromText(request);
    Use(gateway, Access::Write);
    gateway.Upsert(user);
  }
}

void CSessionHandler::Dispatch(CServerSocket& connection, CMessageRecord& request) {
  // A connection without a session is served nothing.
  if (connection.session.accountSet == 0) return;
  if (request.msgcode == "D1" || request.msgcode == "E1") {
    RunStatement(connection, request);
    return;
  }
  if (request.msgtype == "UR" && (request.msgcode == "W1" || request.msgcode == "RRU")) {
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
      checks_.Add(std::move(check));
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
  try {
    if (gateway == nullptr) throw plat::db::DbError("no account set " + FormatInt(connection.session.accountSet));
    Route(connection, request, *gateway, reply, reply_due);
  } catch (const std::exception& e) {
    ok = false;
    Log("request " + request.msgcode + " " + request.msgtype + " " + request.src + " of " +
        connection.session.userId + " failed: " + RejectText(e.what()));
    if (!reply_due) return ok;
    if (request.msgcode == "R1") {
      reply.msgtype = request.msgtype == "GC" ? "GC" : "WT2";
      reply.msgcode = "R2";
    }
    reply.dest = "N";
    reply.reject = RejectText(e.what());
    request.reject = reply.reject;
  }
  if (!reply_due) return ok;
  if (request.msgcode != "R1") reply.reject = request.reject;
  reply.logtime = request.logtime;
  SendInOneFrame(connection, request, reply);
  return ok;
}

void CSessionHandler::SendInOneFrame(CServerSocket& connection, const CMessageRecord& request,
                                     CMessageRecord& reply) {
  if (const size_t length = LengthBeyondOneFrame(reply); length != 0) {
    reply = TooLongAnswer(reply, length);
    Log("answer to " + request.msgcode + " " + request.msgtype + " " + request.src + " of " +
        connection.session.userId + " refused: " + reply.reject);
  }
  Send(connection, reply);
}

void CSessionHandler::RunStatement(CServerSocket& connection, CMessageRecord& request) {
  const std::string& code = request.msgcode;
  if (request.src != (code == "D1" ? "Delete" : "ExecuteSQL")) return;
  // Client SQL may itself commit, roll back, set savepoints or change settings: it runs
  // outside any batch, after everything before it has committed and been answered, in a
  // transaction of its own.
  const bool in_pass = pass_.active();
  pass_.Finish();
  CMessageRecord reply;
  reply.msgtype = request.msgtype;
  reply.msgcode = code == "D1" ? "D2" : "E2";
  reply.dest = "N";
  CDbGateway* gateway = services_.gateway(connection.session.accountSet);
  try {
    if (gateway == nullptr) throw plat::db::DbError("no account set " + FormatInt(connection.session.accountSet));
    plat::db::Database& db = gateway->database();
    try {
      plat::db::Transaction transaction(db);
      ExecuteSqlRequest(request, *gateway);
      transaction.Commit();
    } catch (...) {
      // Also when the commit itself failed: no transaction of the statement stays open.
      try {
        db.Rollback();
      } catch (const plat::db::DbError&) {
      }
      throw;
    }
    reply.dest = "Y";
  } catch (const std::exception& e) {
    Log("request " + request.msgcode + " " + request.msgtype + " " + request.src + " of " +
        connection.session.userId + " failed: " + RejectText(e.what()));
    request.reject = RejectText(e.what());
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
  Send(connection, reply);
  if (in_pass) pass_.Begin();
}

