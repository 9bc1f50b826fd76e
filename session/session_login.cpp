// The session handler's logins and logouts: a login queued for its password check and
// finished in a later pass, the password saves that wait for their hash, and the logout
// of an ended session.
#include "session/server_session.h"

#include <algorithm>
#include <memory>

#include "db/credentials.h"
#include "db/gateway.h"
#include "message/text_utils.h"
#include "net/connection_pool.h"
#include "platform/db/db.h"
#include "platform/memory_shares.h"
#include "platform/password_hash.h"
#include "platform/text.h"
#include "session/login_text.h"
#include "session/session_wire.h"
#include "tables/system/Admin.h"
#include "tables/system/UserInfo.h"

namespace {

bool NormalStatus(const CUserInfoRecord& row) { return row.status == GBK_TEXT("正常"); }

// Whether the stored row that the look-up found is the user that the login names: its key
// is the code sent, byte for byte (trailing blanks aside, as the server's keys compare), so
// that a row that a collation of the table alone matched (another case, an accent) is none.
bool IsUserNamed(const CUserInfoRecord& row, const PendingCheck& check) {
  return SameKey(row.userid, check.user) && SameKey(row.CompCode, check.company);
}

// Whether the password that the check verified is still the user's: the same stored hash,
// or, for a user without one, a row whose own password column still matches. Looked up by
// the stored row's own key.
bool StillChecked(plat::db::Database& db, const PendingCheck& check, const CUserInfoRecord& row) {
  std::string hash;
  const bool stored = ReadCredential(db, row.userid, row.CompCode, &hash);
  if (check.plain) {
    return !stored && !PasswordKeptAside(db, row.userid, row.CompCode) && MatchesPlain(row.userpassword, check.password);
  }
  return stored && hash == check.storedHash;
}

}  // namespace

std::string CSessionHandler::VerifyLogin(const PendingCheck& check, SessionContext& candidate, bool& failed) {
  candidate.accountSet = check.accountSet;
  candidate.syncDate = check.syncDate;
  CDbGateway* gateway = services_.gateway ? services_.gateway(check.accountSet) : nullptr;
  if (gateway == nullptr) return "N";
  if (check.error) {
    // The check found no memory for its work: the server's failure, not the client's.
    SendNote(PassOutput::Kind::LogView, "login of " + check.user + " on account set " +
                                            std::to_string(check.accountSet) +
                                            " failed: no memory was left for its password check");
    failed = true;
    return "N";
  }
  const bool lost_before = gateway->lost();
  bool writing = false;  // its row's update has begun
  try {
    // The row as it is now: an edit made while the password was checked is kept, and a
    // status changed meanwhile refuses.
    Use(*gateway, VerbAccess::Write);
    CUserInfoRecord row;
    row.userid = check.user;
    row.CompCode = check.company;
    if (gateway->Get(row) == 0) return "N";
    if (!IsUserNamed(row, check) || !NormalStatus(row)) return "N";
    if (!check.match || !StillChecked(gateway->database(), check, row)) return "N";
    candidate.previousLogon = row.logontime;
    row.active = "Y";
    row.logontime = NowStamp();
    row.userpassword.clear();  // keeps the stored password
    writing = true;
    gateway->Upsert(row);
    if (check.plain && !check.hash.empty()) {
      ConvertPlainPassword(gateway->database(), row.userid, row.CompCode, check.hash);
    } else if (check.foreign && !check.hash.empty()) {
      StoreCredentialHash(gateway->database(), row.userid, row.CompCode, check.hash);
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
    // A statement of it found the connection lost before it went, or its look-up, which
    // only reads, met a loss: the login runs again.
    if (RunsAgainAfterLoss(e, *gateway, !writing, lost_before)) CurrentLane().again_after_loss = true;
    // Sent as the answer is, so that a login that runs again is logged by that run alone.
    SendNote(PassOutput::Kind::LogView, "login of " + check.user + " on account set " +
                                            std::to_string(check.accountSet) + " failed: " + RejectText(e.what()));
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

void CSessionHandler::SendLoginAnswer(CServerSocket& connection, const std::string& answer, const std::string& why) {
  PassOutput o;
  o.connection = connection.Ref();
  CMessageRecord m = LoginAnswer(connection, answer);
  m.reject = why;
  o.wire = Rendered(m, &o.size, plat::memory::ShareOf(connection.session.accountSet));
  o.place = Making(connection, *o.wire, nullptr, 0);
  o.awaited = true;
  o.login_answer = true;
  CurrentLane().pass.Send(std::move(o));
}

void CSessionHandler::Login(CServerSocket& connection, CMessageRecord& request) {
  PassRequest r;
  r.connection = connection.Ref();
  r.kind = kLogin;
  r.request = request;
  r.again = false;  // its queuing stands; the password check runs once
  CurrentLane().pass.Run(std::move(r));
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
  check->address = connection.PeerAddress();
  CDbGateway* gateway = nullptr;
  if (check->accountSet >= 1 && check->accountSet <= 19 && services_.gateway) {
    gateway = services_.gateway(check->accountSet);
  }
  if (gateway == nullptr || !gateway->is_open()) {
    if (gateway != nullptr && !gateway->unavailable().empty()) {
      Log("login of " + check->user + " on account set " + std::to_string(check->accountSet) +
          " refused: the account set is unavailable: " + RejectText(gateway->unavailable()));
    }
    connection.SetStatus(SocketStatus::Open);
    SendLoginAnswer(connection, "N");
    return true;
  }
  connection.paused = true;
  {
    // Read once for the set, at its first login.
    plat::db::ServingLimit limit(LimitOf(check->request));
    check->known_place = CurrentLane().places.Known(*gateway, check->user, check->company, check->address,
                                                    std::chrono::system_clock::now());
  }
  CurrentLane().checks.Add(std::move(check));
  return true;
}

void CSessionHandler::StartChecks() {
  CPasswordChecks& checks = CurrentLane().checks;
  const auto find = [this](const PendingCheck& check) {
    return services_.pool != nullptr ? services_.pool->Find(check.connection) : nullptr;
  };
  // A check whose connection has gone has nothing to answer: it is dropped as its turn
  // comes, at no cost of work (so a pass walks no more than it hands over).
  bool wake = false;
  // A try whose delay ends with less than a moment of its deadline left could not be
  // checked and answered by then: it is answered "N" now, saying so, its password unchecked
  // and counted for no delay.
  const plat::db::DeadlineRule rule = Rule();
  const auto now = std::chrono::steady_clock::now();
  for (const auto& [check, until] : checks.TakeNewlyDelayed()) {
    const auto deadline = DeadlineOf(CurrentLane(), check->request);
    if (deadline == std::chrono::steady_clock::time_point::max() || until + rule.moment <= deadline) continue;
    ConnectionRef connection = find(*check);
    checks.Remove(check.get());
    if (connection == nullptr) continue;
    const auto seconds = [](std::chrono::steady_clock::duration d) {
      return FormatFixed(std::chrono::duration<double>(std::max(d, std::chrono::steady_clock::duration::zero())).count(),
                         0, 1);
    };
    const std::string why = "the delay after failed logins ends in " + seconds(until - now) + " s, and " +
                            seconds(deadline - now) + " s were left of this login's time (RequestTimeLimit, " +
                            FormatInt(services_.requestSeconds) +
                            " s, and its grace): its password was not checked";
    Log("login of " + check->user + " on account set " + std::to_string(check->accountSet) + " refused: " + why);
    connection->SetStatus(SocketStatus::Open);
    SendLoginAnswer(*connection, "N", why);
    connection->paused = false;
    wake = true;
  }
  for (bool again = true; again;) {
    again = false;
    for (const std::shared_ptr<PendingCheck>& check : checks.Unsubmitted()) {
      ConnectionRef connection = find(*check);
      if (connection == nullptr) {
        checks.Remove(check.get());  // the connection has gone: nothing to answer
        again = true;                // its place goes to the next
        continue;
      }
      if (check->kind == PendingCheck::Kind::Login && !PrepareLoginCheck(*check)) {
        // Its user could not be read; read outside any batch, so nothing waits.
        checks.Remove(check.get());
        connection->SetStatus(SocketStatus::Open);
        SendLoginAnswer(*connection, "N");
        connection->paused = false;
        wake = true;
        again = true;
        continue;
      }
      // Its work waits for memory, where none is left, until the request's limit.
      check->deadline = LimitOf(check->request).cancel;
      checks.Submit(check);
      wake = wake || check->done.load();
    }
  }
  // A try held by its sender's delay is handed over in the pass that its end asks for.
  checks.AwaitDelays();
  if (wake && services_.pool != nullptr) services_.pool->PostPass(CurrentLane().number);
}

// Every login that reaches here costs one password hash's work, whatever it finds: an
// unknown user, one whose status is not normal and a plain password that does not match
// are verified against a fixed hash all the same (`refused`) and answered as a wrong
// password is, so that neither the answer nor its time tells which user codes exist.
bool CSessionHandler::PrepareLoginCheck(PendingCheck& check) {
  CDbGateway* gateway = services_.gateway(check.accountSet);
  // Its reads hold the set's thread: they end also by the deadlines of what waits on it, so
  // that a stranger's read that the database is slow to answer spends no other's time.
  plat::db::ServingLimit waiting(WaitingLimit(CurrentLane(), {}, true));
  // Its one deadline, fixed here for every read below: a login read once its delay or a pass
  // it waited beside has ended is served in its grace, and so waits in it for a renewal of
  // its connection as its read would run in it, not stopped at once at its limit.
  plat::db::ServingLimit limit(LimitOf(check.request));
  // It only reads: one that meets a loss reads again once the connection is open again,
  // within its deadline.
  for (;;) {
    const bool lost_before = gateway->lost();
    // So it asks no idle connection first whether the database server ended its session.
    const plat::db::ReadsRunAgain reads(!lost_before);
    try {
      CUserInfoRecord row;
      row.userid = check.user;
      row.CompCode = check.company;
      if (gateway->Get(row) == 0 || !IsUserNamed(row, check)) {
        check.refused = true;
        return true;
      }
      check.known = true;
      if (!NormalStatus(row)) {
        check.refused = true;
        return true;
      }
      // The user's hash, by the key its row holds: a user that has one logs in by it alone.
      if (ReadCredential(gateway->database(), row.userid, row.CompCode, &check.storedHash)) {
        switch (plat::StandingOf(check.storedHash)) {
          case plat::HashStanding::Own: break;
          case plat::HashStanding::Foreign: check.foreign = true; break;
          case plat::HashStanding::Refused:
            // Never checked as it stands: checked against the fixed hash, as an unknown
            // user is, and refused; said once for each such hash.
            Lane& lane = CurrentLane();
            if (lane.uncheckable_logged.size() < Lane::kUncheckableLogged &&
                lane.uncheckable_logged.insert(CLoginDelays::Code(check.user)).second) {
              Log("login of " + check.user + " on account set " + std::to_string(check.accountSet) +
                  " refused: the user's stored password hash does not parse or asks for more than " +
                  std::to_string(plat::kCostBound) +
                  " times the server's memory or passes, and is never checked; an administrator gives the user a "
                  "new password by saving the user's row with one");
            }
            check.refused = true;
            break;
        }
        return true;
      }
      // A user whose password was moved aside and whose hash is missing is refused: its
      // blank column is no empty password.
      if (PasswordKeptAside(gateway->database(), row.userid, row.CompCode)) {
        Log("login of " + check.user + " on account set " + std::to_string(check.accountSet) +
            " refused: the user's password is kept as a hash, and the credential table holds none of it");
        check.refused = true;
        return true;
      }
      // A user whose password is not converted yet: the row's own column decides, and a
      // match is converted (hashed on the pool) when the login finishes.
      if (!MatchesPlain(row.userpassword, check.password)) {
        check.refused = true;
        return true;
      }
      check.plain = true;
      if (check.password.empty()) {
        check.match = true;
        check.done = true;
      }
      return true;
    } catch (const std::exception& e) {
      if (RunsAgainAfterLoss(e, *gateway, true, lost_before)) continue;
      Log("login of " + check.user + " on account set " + std::to_string(check.accountSet) +
          " failed: " + RejectText(e.what()));
      return false;
    }
  }
}

void CSessionHandler::FinishChecks() {
  Lane& lane = CurrentLane();
  CPasswordChecks& checks = lane.checks;
  for (const std::shared_ptr<PendingCheck>& check : checks.Ready()) {
    // A login or save whose connection has closed meanwhile is dropped: no kick, no update.
    ConnectionRef connection = services_.pool != nullptr ? services_.pool->Find(check->connection) : nullptr;
    if (connection == nullptr) {
      checks.Remove(check.get());
      continue;
    }
    // One whose account set a tool has taken since it was submitted waits, as the set's
    // requests do, for the pass that follows the hold's end.
    if (Held(check->kind == PendingCheck::Kind::Login ? check->accountSet : connection->session.accountSet)) {
      lane.left_for_hold = true;
      continue;
    }
    checks.Remove(check.get());
    RunInPass(*connection, check->kind == PendingCheck::Kind::Login ? kFinishLogin : kFinishSave, check->request, check);
    if (services_.pool != nullptr) services_.pool->PostPass(lane.number);  // for what waited behind it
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
    for (ConnectionRef& other : services_.pool->SessionsOf(candidate.userId, candidate.accountSet, &connection)) {
      PassOutput kick;
      kick.kind = PassOutput::Kind::Kick;
      kick.connection = std::move(other);
      CurrentLane().pass.Send(std::move(kick));
    }
  }
  connection.SetStatus(SocketStatus::Open);
  // Versions compare byte by byte as unsigned values, as strcmp does.
  if (admin.testreqid.compare("1.03") < 0) answer = "N";
  if (services_.loginFinishHook) services_.loginFinishHook();
  if (answer != "N") {
    // The key by which the pool finds the user's connections: the user code, leading
    // blanks removed; that of the session's user, also on a connection that had another's.
    const std::string& id = candidate.userId;
    const size_t first = id.find_first_not_of(' ');
    const SessionEnd taken{first == std::string::npos ? std::string() : id.substr(first), candidate.accountSet};
    SessionEnd replaced;  // the session that this login takes the place of, if any
    const bool listed = UpdateSession(connection, [&] {
      replaced = SessionEnd{connection.GetSessionUser(), connection.accountSet.load()};
      connection.session = candidate;
      connection.accountSet = taken.accountSet;
      connection.SetSessionUser(taken.user);
    });
    // A connection that ended while its login finished has reported no logout for it:
    // its end took the session that this login replaces.
    if (!listed) {
      services_.pool->ReportSessionEnd(taken);
    } else if (replaced.accountSet != 0 && (replaced.user != taken.user || replaced.accountSet != taken.accountSet)) {
      // The session of another user or set that the connection had ends here (its end
      // reports only the one it has from now on), once the login has committed.
      PassOutput logout;
      logout.kind = PassOutput::Kind::Logout;
      logout.text = replaced.user;
      logout.account_set = replaced.accountSet;
      CurrentLane().pass.Send(std::move(logout));
    }
  }
  // A password that matched counts for the delays as the login is decided: refused after
  // it (the user's level, the client's version), it counts as a wrong one.
  if (!failed) CurrentLane().checks.Decided(check, answer != "N");
  if (answer != "N") {
    // The address is known for the user from now on, for its later logins' turns.
    CDbGateway* gateway = services_.gateway(check.accountSet);
    try {
      if (gateway != nullptr) {
        CurrentLane().places.Note(*gateway, candidate.userId, candidate.compCode, check.address,
                                  std::chrono::system_clock::now());
      }
    } catch (const std::exception& e) {
      SendNote(PassOutput::Kind::LogView, "the place of the login of " + check.user + " on account set " +
                                              std::to_string(check.accountSet) +
                                              " could not be kept: " + RejectText(e.what()));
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
  sync.connection = connection.Ref();
  sync.session = std::make_shared<const SessionContext>(connection.session);
  // By the login's own deadline: what waits beside the pass that finished it (a stranger's
  // floor) bounded that pass's work, not the synchronisation that follows it.
  sync.step = LimitOf(CurrentLane(), request, true);
  CurrentLane().pass.Send(std::move(sync));
  return true;
}

void CSessionHandler::UserOffline(const SessionEnd& end) {
  const std::string& user = end.user;
  const int set = end.accountSet;
  if (set < 1 || set > 19) return;
  lanes_[static_cast<size_t>(set)]->held_numbers.Release(user);
  CDbGateway* gateway = services_.gateway ? services_.gateway(set) : nullptr;
  if (gateway != nullptr && gateway->is_open()) {
    // Within what is left of the limit of the first request that waits for the set as it
    // begins, as that request counts it: a database that stands still holds the logout no
    // longer than it may hold that request, whose grace stays its own.
    plat::db::ServingLimit waiting(TaskLimit(*lanes_[static_cast<size_t>(set)]));
    plat::db::ServingLimit limit(services_.requestSeconds);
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
