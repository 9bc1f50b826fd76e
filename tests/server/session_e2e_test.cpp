// The real server binary on loopback with an SQLite account set: logins, reads, writes,
// deletes, next numbers, instant messages and user updates over the wire.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/db/db.h"
#include "platform/text.h"
#include "tables/collaboration/InstantMessage.h"
#include "tables/partners/DistrictCode.h"
#include "tables/system/GenericConfig.h"
#include "tables/system/SortBy.h"
#include "tables/system/UserInfo.h"
#include "tests/support/e2e_helpers.h"
#include "tests/support/time_scale.h"

namespace {

using testsupport::AdminLogin;
using testsupport::RecordMessage;
using testsupport::ServerProcess;
using testsupport::SessionClient;


class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Start()) << server_.Output(); }

  // A client logged in as the administrator of account set 1.
  std::unique_ptr<SessionClient> Admin() {
    auto c = std::make_unique<SessionClient>();
    EXPECT_TRUE(c->Connect(server_.port()));
    std::string answer = c->Login(AdminLogin());
    EXPECT_EQ(answer.substr(0, 2), "Y:") << answer;
    return c;
  }

  // Saves a user through the administrator's connection.
  void SaveUser(SessionClient& admin, const std::string& id, const std::string& comp, const std::string& password,
                const std::string& status, const std::string& dep = "D1") {
    CUserInfoRecord u;
    u.userid = id;
    u.CompCode = comp;
    u.username = "User " + id;
    u.status = status;
    u.userright = "user";
    u.DepCode = dep;
    u.userpassword = password;
    CMessageRecord reply;
    ASSERT_TRUE(admin.Request(RecordMessage(u, "UR", "W1"), reply));
    ASSERT_EQ(reply.msgcode, "W2");
    ASSERT_EQ(reply.dest, "Y") << reply.reject;
  }

  ServerProcess server_;
};

TEST_F(ServerTest, AcceptedLoginAnswersThenSynchronisesThenEnds) {
  SessionClient c;
  ASSERT_TRUE(c.Connect(server_.port()));
  std::vector<CMessageRecord> sync;
  std::string answer = c.Login(AdminLogin(), "1.03", &sync);
  ASSERT_EQ(answer.substr(0, 2), "Y:");
  int fields = 0;
  for (char ch : answer) fields += ch == ':';
  EXPECT_EQ(fields, 10) << answer;
  EXPECT_NE(answer.find(":admin:001:"), std::string::npos) << answer;
  // The administrator's own UserInfo row comes with the synchronisation, without a password.
  bool user_row = false;
  for (const CMessageRecord& m : sync) {
    EXPECT_EQ(m.msgcode, "TS");
    EXPECT_EQ(m.sendto, "admin");
    if (m.msgtype == "UR") {
      CUserInfoRecord u;
      u.FromText(m);
      EXPECT_EQ(u.userpassword, "");
      user_row = true;
    }
  }
  EXPECT_TRUE(user_row);
}

TEST_F(ServerTest, RefusedLogins) {
  auto admin = Admin();
  SaveUser(*admin, "u2", "001", "pw2", GBK_TEXT("正常"));
  SaveUser(*admin, "u3", "001", "pw3", "locked");
  struct Case {
    const char* name;
    std::string text;
    std::string version;
    bool accepted;
  } cases[] = {
      {"right", "u2.pw2.1.0.001", "1.03", true},
      {"wrong_password", "u2.pw3.1.0.001", "1.03", false},
      {"other_company", "u2.pw2.1.0.002", "1.03", false},
      {"status_not_normal", "u3.pw3.1.0.001", "1.03", false},
      {"account_set_zero", "u2.pw2.0.0.001", "1.03", false},
      {"account_set_twenty", "u2.pw2.20.0.001", "1.03", false},
      {"account_set_not_open", "u2.pw2.2.0.001", "1.03", false},
      {"account_set_text", "u2.pw2.x.0.001", "1.03", false},
      {"old_version", "u2.pw2.1.0.001", "1.02", false},
      {"empty_version", "u2.pw2.1.0.001", "", false},
      {"newer_version", "u2.pw2.1.0.001", "1.10", true},
      {"version_two", "u2.pw2.1.0.001", "2", true},
      {"password_with_dot", "u2.pw2.x.1.0.001", "1.03", false},
  };
  for (const Case& c : cases) {
    SessionClient client;
    ASSERT_TRUE(client.Connect(server_.port()));
    std::string answer = client.Login(c.text, c.version);
    EXPECT_EQ(answer.substr(0, 1), c.accepted ? "Y" : "N") << c.name << ": " << answer;
  }
}

TEST_F(ServerTest, NoSessionNoService) {
  SessionClient c;
  ASSERT_TRUE(c.Connect(server_.port()));
  CDistrictCodeRecord r;
  r.DistCode = "01";
  // What a login's answer finds before it (Login keeps it in `changes`): an answer to the
  // request sent ahead of it would come first.
  ASSERT_TRUE(c.SendMessage(RecordMessage(r, "10", "W1"), 'X'));
  EXPECT_EQ(c.Login("admin.wrong.1.0.001"), "N");
  EXPECT_TRUE(c.changes.empty());
  ASSERT_TRUE(c.SendMessage(RecordMessage(r, "10", "R1"), 'X'));
  EXPECT_EQ(c.Login("admin.wrong.1.0.001"), "N");
  EXPECT_TRUE(c.changes.empty());
  // Nothing was written by the refused client.
  auto admin = Admin();
  CMessageRecord reply;
  ASSERT_TRUE(admin->Request(RecordMessage(r, "10", "R1"), reply));
  EXPECT_EQ(reply.dest, "N");
}

TEST_F(ServerTest, ReadSaveDeleteRoundTrip) {
  auto c = Admin();
  CDistrictCodeRecord r;
  r.DistCode = "O'1";
  r.CompCode = "001";
  r.DistName = plat::Utf8ToGbk("华东");
  r.Grade = 3;
  CMessageRecord reply;
  ASSERT_TRUE(c->Request(RecordMessage(r, "10", "W1"), reply));
  EXPECT_EQ(reply.msgcode, "W2");
  ASSERT_EQ(c->changes.size(), 1u);  // its own change comes first
  EXPECT_EQ(c->changes[0].msgtype, "10");
  EXPECT_EQ(reply.dest, "Y");

  CDistrictCodeRecord key;
  key.DistCode = "O'1";
  key.CompCode = "001";
  CMessageRecord read = RecordMessage(key, "10", "R1", "Read");
  read.logtime = "L7";
  read.logid = 42;
  ASSERT_TRUE(c->Request(read, reply));
  EXPECT_EQ(reply.msgtype, "WT2");
  EXPECT_EQ(reply.msgcode, "R2");
  EXPECT_EQ(reply.dest, "Y");
  EXPECT_EQ(reply.logtime, "L7");
  EXPECT_EQ(reply.logid, 42);
  EXPECT_EQ(reply.src, "Read");
  CDistrictCodeRecord got;
  got.FromText(reply);
  EXPECT_EQ(got.DistName, plat::Utf8ToGbk("华东"));
  EXPECT_EQ(got.Grade, 3);

  CDistrictCodeRecord alt;
  alt.DistCode = "ignored";
  alt.CompCode = "001";
  alt.DistName = plat::Utf8ToGbk("华东");
  ASSERT_TRUE(c->Request(RecordMessage(alt, "10", "R1", "ReadS"), reply));
  EXPECT_EQ(reply.dest, "Y");
  ASSERT_TRUE(c->Request(RecordMessage(alt, "10", "R1", "ReadT"), reply));
  EXPECT_EQ(reply.dest, " ");  // no short-name read for this table: only logtime is set
  EXPECT_EQ(reply.msgtype, " ");

  ASSERT_TRUE(c->Request(RecordMessage(key, "10", "D3"), reply));
  EXPECT_EQ(reply.msgcode, "D4");
  EXPECT_EQ(reply.dest, "Y");
  ASSERT_TRUE(c->Request(RecordMessage(key, "10", "D3"), reply));
  EXPECT_EQ(reply.dest, "N");
  EXPECT_EQ(reply.reject, GBK_TEXT("记录不存在"));
  CMessageRecord forced = RecordMessage(key, "10", "D3");
  forced.rexmit = "0";  // no rules: the delete runs and answers "Y"
  ASSERT_TRUE(c->Request(forced, reply));
  EXPECT_EQ(reply.dest, "Y");
  ASSERT_TRUE(c->Request(RecordMessage(key, "10", "R1"), reply));
  EXPECT_EQ(reply.dest, "N");
  EXPECT_EQ(reply.src, " ");  // a missing row: a fresh reply

  CMessageRecord unknown = RecordMessage(key, "1Z", "R1");
  unknown.logtime = "T1";
  ASSERT_TRUE(c->Request(unknown, reply));
  EXPECT_EQ(reply.msgtype, " ");
  EXPECT_EQ(reply.dest, " ");
  EXPECT_EQ(reply.logtime, "T1");
  ASSERT_TRUE(c->Request(RecordMessage(key, "1Z", "W1"), reply));
  EXPECT_EQ(reply.dest, "N");
}

TEST_F(ServerTest, SortByKeyWithManyDecimalsIsDeleted) {
  auto c = Admin();
  CSortByRecord s;
  s.key1 = "k";
  s.num1 = 1.234567;
  s.content1 = "v";
  CMessageRecord reply;
  ASSERT_TRUE(c->Request(RecordMessage(s, "SB", "W1"), reply));
  EXPECT_EQ(reply.dest, "Y");
  ASSERT_TRUE(c->Request(RecordMessage(s, "SB", "D3"), reply));
  EXPECT_EQ(reply.dest, "Y");
  ASSERT_TRUE(c->Request(RecordMessage(s, "SB", "R1"), reply));
  EXPECT_EQ(reply.dest, "N");
}

TEST_F(ServerTest, NextNumbers) {
  auto c = Admin();
  auto next = [&](const std::string& mainid, const std::string& rexmit) {
    CGenericConfigRecord g;
    g.mainid = mainid;
    g.subid = "id";
    CMessageRecord m = RecordMessage(g, "GC", "R1", "ReadS");
    m.rexmit = rexmit;
    CMessageRecord reply;
    EXPECT_TRUE(c->Request(m, reply));
    EXPECT_EQ(reply.msgcode, "R2");
    EXPECT_EQ(reply.dest, "Y");
    EXPECT_EQ(reply.entdate.size(), 8u);
    CGenericConfigRecord back;
    back.FromText(reply);
    return back.content;
  };
  auto set = [&](const std::string& mainid, const std::string& content) {
    CGenericConfigRecord g;
    g.mainid = mainid;
    g.subid = "id";
    g.content = content;
    CMessageRecord reply;
    ASSERT_TRUE(c->Request(RecordMessage(g, "GC", "W1"), reply));
    ASSERT_EQ(reply.dest, "Y");
  };
  EXPECT_EQ(next("XSDD", " "), "000001");
  EXPECT_EQ(next("XSDD", " "), "000002");
  EXPECT_EQ(next("NEW9", "0"), "000000001");
  set("WRAP", "999999");
  EXPECT_EQ(next("WRAP", " "), "000000");
  EXPECT_EQ(next("WRAP", " "), "000001");
  set("BIG", "123456789");
  EXPECT_EQ(next("BIG", " "), "456790");
  set("NINE", "999999999");
  EXPECT_EQ(next("NINE", "0"), "000000000");
  set("ODD", "abc");
  EXPECT_EQ(next("ODD", " "), "000001");
}

TEST_F(ServerTest, SecondLoginKicksTheFirst) {
  auto first = Admin();
  auto second = Admin();
  EXPECT_TRUE(first->WaitForClose());
  CDistrictCodeRecord key;
  CMessageRecord reply;
  ASSERT_TRUE(second->Request(RecordMessage(key, "10", "R1"), reply));
  EXPECT_EQ(reply.msgcode, "R2");
}

// Whether `client` is sent nothing before the answer of a read it sends now.
bool NothingBefore(SessionClient& client) {
  client.changes.clear();
  CDistrictCodeRecord key;
  key.DistCode = "none";
  CMessageRecord reply;
  return client.Request(RecordMessage(key, "10", "R1"), reply) && reply.msgcode == "R2" && client.changes.empty();
}

TEST_F(ServerTest, InstantMessagesByCompanyDepartmentAndUser) {
  auto admin = Admin();
  SaveUser(*admin, "u5", "005", "p5", GBK_TEXT("正常"), "D5");
  SaveUser(*admin, "u6", "006", "p6", GBK_TEXT("正常"), "D6");
  SessionClient u5, u6;
  ASSERT_TRUE(u5.Connect(server_.port()));
  ASSERT_EQ(u5.Login("u5.p5.1.0.005").substr(0, 1), "Y");
  ASSERT_TRUE(u6.Connect(server_.port()));
  ASSERT_EQ(u6.Login("u6.p6.1.0.006").substr(0, 1), "Y");
  admin->QuietFor(std::chrono::milliseconds(200));

  struct Case {
    const char* name;
    std::string comp, dep, user;
    bool to_u5, to_u6;
  } cases[] = {
      {"by_company", "005", "D6", "u6", true, false},
      {"one_byte_company_goes_by_department", "5", "D6", "u5", false, true},
      {"by_user", "", "", "u5", true, false},
      {"nobody", "0", "D", "u", false, false},
  };
  for (const Case& c : cases) {
    CInstantMessageRecord im;
    im.IDKey = "m1";
    im.SenderID = "admin";
    im.ReceiverCompCode = c.comp;
    im.ReceiverDepCode = c.dep;
    im.ReceiverID = c.user;
    im.Content = "hello";
    CMessageRecord reply;
    ASSERT_TRUE(admin->Request(RecordMessage(im, "IM", "W1"), reply));
    EXPECT_EQ(reply.msgcode, "W2") << c.name;
    EXPECT_EQ(reply.dest, c.to_u5 || c.to_u6 ? "Y" : "N") << c.name;
    for (auto [client, expected] : {std::pair{&u5, c.to_u5}, std::pair{&u6, c.to_u6}}) {
      if (expected) {
        CMessageRecord got;
        ASSERT_TRUE(client->Next(got)) << c.name;
        EXPECT_EQ(got.msgtype, "IM");
        EXPECT_EQ(got.msgcode, "TS");
      } else {
        // A message relayed to it would have been queued before the sender's answer, so
        // before the answer of a read that the client sends now.
        EXPECT_TRUE(NothingBefore(*client)) << c.name;
      }
    }
  }
  // A message that names another user as its sender reaches nobody.
  CInstantMessageRecord forged;
  forged.SenderID = "u6";
  forged.ReceiverID = "u5";
  CMessageRecord reply;
  ASSERT_TRUE(admin->Request(RecordMessage(forged, "IM", "W1"), reply));
  EXPECT_EQ(reply.dest, "N");
  EXPECT_TRUE(NothingBefore(u5));
}

TEST_F(ServerTest, UserUpdateKeepsThePasswordAndSendsNoReply) {
  auto admin = Admin();
  SaveUser(*admin, "u7", "001", "p7", GBK_TEXT("正常"));
  CUserInfoRecord u;
  u.userid = "u7";
  u.CompCode = "001";
  u.username = "renamed";
  u.status = GBK_TEXT("正常");
  ASSERT_TRUE(admin->SendMessage(RecordMessage(u, "UR", "RRU"), 'X'));
  ASSERT_TRUE(admin->SendMessage(RecordMessage(u, "UR", "RRX"), 'X'));
  // The connection's requests are answered in order: a reply to either would come before
  // the answer of a read sent behind them, with only change notifications between.
  CMessageRecord behind;
  ASSERT_TRUE(admin->Request(RecordMessage(u, "UR", "R1"), behind));
  EXPECT_EQ(behind.msgtype + " " + behind.msgcode + " " + behind.dest, "WT2 R2 Y");
  CUserInfoRecord updated;
  updated.FromText(behind);
  EXPECT_EQ(updated.username, "renamed");
  SessionClient c;
  ASSERT_TRUE(c.Connect(server_.port()));
  std::string answer = c.Login("u7.p7.1.0.001");
  EXPECT_EQ(answer.substr(0, 1), "Y");
  EXPECT_NE(answer.find(":renamed:"), std::string::npos) << answer;
  CMessageRecord reply;
  ASSERT_TRUE(c.Request(RecordMessage(u, "UR", "R1"), reply));
  CUserInfoRecord read;
  read.FromText(reply);
  EXPECT_EQ(read.username, "renamed");
  EXPECT_EQ(read.userpassword, "");
}

TEST_F(ServerTest, DatabaseErrorIsAnsweredAndTheServerGoesOn) {
  auto a = Admin();
  SaveUser(*a, "u8", "008", "p8", GBK_TEXT("正常"));
  SessionClient b;
  ASSERT_TRUE(b.Connect(server_.port()));
  ASSERT_EQ(b.Login("u8.p8.1.0.008").substr(0, 1), "Y");
  CSortByRecord statement;
  statement.key1 = "update NoSuchTable set x = 1";
  CMessageRecord reply;
  ASSERT_TRUE(a->Request(RecordMessage(statement, "SB", "E1", "ExecuteSQL"), reply));
  EXPECT_EQ(reply.msgcode, "E2");
  EXPECT_EQ(reply.dest, "N");
  EXPECT_NE(reply.reject.find("NoSuchTable"), std::string::npos) << reply.reject;
  EXPECT_EQ(reply.reject.find('\n'), std::string::npos);
  statement.key1 = "delete * from DistrictCode where DistCode = \"none\"";
  ASSERT_TRUE(a->Request(RecordMessage(statement, "SB", "E1", "ExecuteSQL"), reply));
  EXPECT_EQ(reply.dest, "Y");
  CDistrictCodeRecord key;
  ASSERT_TRUE(b.Request(RecordMessage(key, "10", "R1"), reply));
  EXPECT_EQ(reply.msgcode, "R2");
}

}  // namespace

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The row of `user` of company 001, read through `client`; false when no answer came.
bool UserRow(SessionClient& client, const std::string& user, CUserInfoRecord& row) {
  CUserInfoRecord key;
  key.userid = user;
  key.CompCode = "001";
  CMessageRecord reply;
  if (!client.Request(RecordMessage(key, "UR", "R1"), reply)) return false;
  row.FromText(reply);
  return true;
}

// The row of `user` of company 001 read through `client`, once it says the user is offline
// (the logout is carried out on the set's thread after the session's end is seen), or as it
// stands when it still does not after a while.
CUserInfoRecord RowOnceOffline(SessionClient& client, const std::string& user) {
  CUserInfoRecord row;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2 * testsupport::TimeScale());
  do {
    if (!UserRow(client, user, row) || row.active == "N") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < until);
  return row;
}

TEST_F(ServerTest, LogoutMarksTheUserOfflineAndBothAreLogged) {
  auto admin = Admin();
  SaveUser(*admin, "u9", "001", "p9", GBK_TEXT("正常"));
  admin->Close();
  SessionClient watcher;
  ASSERT_TRUE(watcher.Connect(server_.port()));
  ASSERT_EQ(watcher.Login("u9.p9.1.0.001").substr(0, 1), "Y");
  // The logout runs on the main thread once the connection's end is seen.
  const CUserInfoRecord row = RowOnceOffline(watcher, "admin");
  EXPECT_EQ(row.active, "N");
  EXPECT_EQ(row.exittime.size(), 17u) << row.exittime;
  EXPECT_EQ(row.logontime.size(), 17u);
  const std::string log = ReadFile(server_.dir() + "/LogOnRecord.txt");
  EXPECT_NE(log.find("   admin  1   1.03" + GBK_TEXT("  登录  -- ") + "127.0.0.1"), std::string::npos);
  EXPECT_NE(log.find("    admin" + GBK_TEXT("    离线")), std::string::npos);
  EXPECT_EQ(log.substr(0, 2), "\r\n");
}

// A connection that logs in as another user gives the earlier user's session up there and
// then: that user is marked offline and logged so, the connection going on with the new one.
TEST_F(ServerTest, ALoginAsAnotherUserEndsTheEarlierUsersSession) {
  auto admin = Admin();
  SaveUser(*admin, "u10", "001", "p10", GBK_TEXT("正常"));
  CUserInfoRecord before;
  ASSERT_TRUE(UserRow(*admin, "admin", before));
  ASSERT_EQ(before.active, "Y");
  ASSERT_EQ(admin->Login("u10.p10.1.0.001").substr(0, 1), "Y");
  const CUserInfoRecord row = RowOnceOffline(*admin, "admin");
  EXPECT_EQ(row.active, "N");
  EXPECT_EQ(row.exittime.size(), 17u) << row.exittime;
  const std::string log = ReadFile(server_.dir() + "/LogOnRecord.txt");
  EXPECT_NE(log.find("    admin" + GBK_TEXT("    离线")), std::string::npos);
  EXPECT_EQ(log.find("    u10" + GBK_TEXT("    离线")), std::string::npos);
}

}  // namespace

namespace {

TEST_F(ServerTest, ALoginAgainOnTheSameConnectionKeepsIt) {
  auto c = Admin();
  EXPECT_EQ(c->Login(AdminLogin()).substr(0, 2), "Y:");
  CDistrictCodeRecord key;
  CMessageRecord reply;
  ASSERT_TRUE(c->Request(RecordMessage(key, "10", "R1"), reply));
  EXPECT_EQ(reply.msgcode, "R2");
}

// An account set whose users are all gone (a first start that stopped before its
// administrator, or rows deleted) gets its administrator at the next start.
TEST(ServerRestart, AnAccountSetWithoutUsersGetsItsAdministrator) {
  ServerProcess server;
  ASSERT_TRUE(server.Start());
  ASSERT_EQ(server.Stop(), 0);
  {
    auto db = plat::db::OpenSqlite(server.dir() + "/Data/data1.mdb", false);
    db->ExecuteBound("DELETE FROM \"UserInfo\"", {});
    db->ExecuteBound("DELETE FROM \"UserCredential\"", {});
  }
  ASSERT_TRUE(server.Start());
  SessionClient c;
  ASSERT_TRUE(c.Connect(server.port()));
  EXPECT_EQ(c.Login(AdminLogin()).substr(0, 2), "Y:");
}

}  // namespace
