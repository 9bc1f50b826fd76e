#include "session/server_session.h"

#include <cstdio>
#include <memory>

#include "db/credentials.h"
#include "db/gateway.h"
#include "message/text_utils.h"
#include "net/connection_pool.h"
#include "net/frame.h"
#include "platform/db/db.h"
#include "platform/text.h"
#include "rules/rule_runner.h"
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

// Runs a request's database work in one transaction: all of it or none of it.
// Its change messages go out once it has committed.
template <typename Work>
void InTransaction(CDbGateway& gateway, Work&& work) {
  gateway.HoldChanges();
  try {
    plat::db::Transaction transaction(gateway.database());
    work();
    transaction.Commit();
  } catch (...) {
    gateway.DropHeldChanges();
    throw;
  }
  gateway.SendHeldChanges();
}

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

CSessionHandler::CSessionHandler(SessionServices services) : services_(std::move(services)) {}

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

std::string CSessionHandler::VerifyLogin(const CAdminRecord& login, SessionContext& candidate) {
  std::string text = login.text;
  const std::string user = NextToken(text, ".");
  const std::string password = NextToken(text, ".");
  const std::string set = NextToken(text, ".");
  const std::string sync_date = NextToken(text, ".");
  const std::string company = NextToken(text, ".");
  candidate.accountSet = TextToInt(set);
  candidate.syncDate = sync_date;
  if (candidate.accountSet < 1 || candidate.accountSet > 19) return "N";
  CDbGateway* gateway = services_.gateway ? services_.gateway(candidate.accountSet) : nullptr;
  if (gateway == nullptr) return "N";
  try {
    CUserInfoRecord row;
    row.userid = user;
    row.CompCode = company;
    if (gateway->Get(row) == 0) return "N";
    if (row.status != GBK_TEXT("正常")) return "N";
    if (!CheckCredential(gateway->database(), user, company, password, row.userpassword)) return "N";
    candidate.previousLogon = row.logontime;
    row.active = "Y";
    row.logontime = NowStamp();
    row.userpassword.clear();  // keeps the stored password
    gateway->Upsert(row);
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
    Log("login of " + user + " on account set " + std::to_string(candidate.accountSet) +
        " failed: " + RejectText(e.what()));
    return "N";
  }
}

void CSessionHandler::SendLoginAnswer(CServerSocket& connection, const std::string& answer) {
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
  connection.QueueReply(m);
}

void CSessionHandler::Login(CServerSocket& connection, CMessageRecord& request) {
  CAdminRecord admin;
  admin.FromText(request);
  SessionContext candidate;
  std::string answer = VerifyLogin(admin, candidate);
  if (answer != "N" && services_.pool != nullptr) {
    // The user's other connections end; this one, logging in again, takes the new session.
    services_.pool->KickUser(candidate.userId, candidate.accountSet, &connection);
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
  if (answer == "N") return;

  std::string text = admin.text;
  const std::string user = NextToken(text, ".");
  const std::string line = "   " + user + "  " + FormatInt(candidate.accountSet) + "   " + admin.testreqid +
                           GBK_TEXT("  登录  -- ") + connection.PeerAddress();
  if (!user.empty()) Log(line);
  if (services_.loginLog) services_.loginLog("\r\n" + NowStamp() + "   " + line);

  CDbGateway* gateway = services_.gateway(candidate.accountSet);
  SyncAll(
      connection.session, *gateway, [&](CMessageRecord& m) { connection.QueueReply(m); },
      [&](const std::string& table, const std::string& error) {
        Log("synchronisation of " + table + " skipped: " + RejectText(error));
      });
  SendLoginAnswer(connection, "END");
}

bool CSessionHandler::MustWait(CServerSocket& connection, const CMessageRecord& request) {
  if (!services_.accountSetHeld) return false;
  int set = connection.session.accountSet;
  if (request.msgtype == "AD" && request.msgcode == "LN") {
    CAdminRecord login;
    login.FromText(request);
    std::string text = login.text;
    for (int i = 0; i < 2; ++i) NextToken(text, ".");
    set = TextToInt(NextToken(text, "."));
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

void CSessionHandler::Route(CServerSocket& connection, CMessageRecord& request, CDbGateway& gateway,
                            CMessageRecord& reply, bool& reply_due) {
  const std::string& code = request.msgcode;
  const SessionContext& session = connection.session;
  if (code == "R1") {
    reply_due = true;
    if (request.msgtype == "GC") {
      InTransaction(gateway, [&] { NextNumber(request, gateway, reply); });
    } else if (request.src == "ReadS") {
      DispatchReadByAltKey(request, gateway, reply);
    } else if (request.src == "ReadT") {
      DispatchReadByShort(request, gateway, reply);
    } else {
      DispatchRead(request, gateway, reply);
    }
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
        delivered = services_.pool->SendToUser(request, im.ReceiverCompCode, im.ReceiverDepCode,
                                               im.ReceiverID) != 0;
      }
      reply.dest = delivered ? "Y" : "N";
    } else {
      reply.msgtype = request.msgtype;
      reply.msgcode = "W2";
      reply.dest = "N";
      InTransaction(gateway, [&] {
        if (SaveWithRules(request, gateway, session, DispatchSave) == 0) return;
        reply.dest = "Y";
        RunAfterWriteHooks(request, gateway, session);
      });
    }
  } else if (code == "D3") {
    reply_due = true;
    reply.msgtype = request.msgtype;
    reply.msgcode = "D4";
    reply.dest = "N";
    InTransaction(gateway, [&] {
      if (RunBeforeDeleteHooks(request, gateway, session) == 0) return;
      reply.dest = DispatchDelete(request, gateway) ? "Y" : "N";
    });
  } else if (code == "D1" || code == "E1") {
    if (request.src != (code == "D1" ? "Delete" : "ExecuteSQL")) return;
    reply_due = true;
    reply.msgtype = request.msgtype;
    reply.msgcode = code == "D1" ? "D2" : "E2";
    reply.dest = "N";
    InTransaction(gateway, [&] { ExecuteSqlRequest(request, gateway); });
    reply.dest = "Y";
  } else if (code == "S1") {
    CResultSlots& slots = SlotsOf(connection);
    if (request.src == "Select") {
      slots.CursorSelect(request, gateway);
    } else if (request.src == "SetMsgNum") {
      slots.BulkSend(request, [&](CMessageRecord& m) { connection.QueueReply(m); });
    } else {
      CMessageRecord cursor;
      if (slots.RunCursorOperation(request.src, request, cursor)) {
        cursor.logtime = request.logtime;
        SendInOneFrame(connection, request, cursor);
      }
    }
  } else if (request.msgtype == "UR" && code == "RRU") {
    CUserInfoRecord user;
    user.FromText(request);
    InTransaction(gateway, [&] { gateway.Upsert(user); });
  }
}

void CSessionHandler::Dispatch(CServerSocket& connection, CMessageRecord& request) {
  // A connection without a session is served nothing.
  if (connection.session.accountSet == 0) return;
  CMessageRecord reply;
  bool reply_due = false;
  CDbGateway* gateway = services_.gateway(connection.session.accountSet);
  try {
    if (gateway == nullptr) throw plat::db::DbError("no account set " + FormatInt(connection.session.accountSet));
    Route(connection, request, *gateway, reply, reply_due);
  } catch (const std::exception& e) {
    Log("request " + request.msgcode + " " + request.msgtype + " " + request.src + " of " +
        connection.session.userId + " failed: " + RejectText(e.what()));
    if (!reply_due) return;
    if (request.msgcode == "R1") {
      reply.msgtype = request.msgtype == "GC" ? "GC" : "WT2";
      reply.msgcode = "R2";
    }
    reply.dest = "N";
    reply.reject = RejectText(e.what());
    request.reject = reply.reject;
  }
  if (!reply_due) return;
  if (request.msgcode != "R1") reply.reject = request.reject;
  reply.logtime = request.logtime;
  SendInOneFrame(connection, request, reply);
}

void CSessionHandler::SendInOneFrame(CServerSocket& connection, const CMessageRecord& request,
                                     CMessageRecord& reply) {
  if (const size_t length = LengthBeyondOneFrame(reply); length != 0) {
    reply = TooLongAnswer(reply, length);
    Log("answer to " + request.msgcode + " " + request.msgtype + " " + request.src + " of " +
        connection.session.userId + " refused: " + reply.reject);
  }
  connection.QueueReply(reply);
}
