// The real server binary on loopback: server-side cursors, bulk sending, statements, the
// synchronisation after login and the change notifications, on an SQLite account set and
// on PostgreSQL through ODBC.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include "platform/db/db.h"
#include "platform/text.h"
#include "tables/collaboration/OADiscussion.h"
#include "tables/collaboration/OADiscussions.h"
#include "tables/partners/DistrictCode.h"
#include "tables/registry.h"
#include "tables/system/Admin.h"
#include "tables/system/SortBy.h"
#include "tables/system/UserInfo.h"
#include "tables/workflow/OAEvents.h"
#include "tests/support/e2e_helpers.h"

namespace {

using testsupport::ParameterRequest;

using testdb::Kind;
using testsupport::AdminLogin;
using testsupport::RecordMessage;
using testsupport::SaveUser;
using testsupport::ServerProcess;
using testsupport::SessionClient;
using testsupport::UserLogin;

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char ch) { return std::tolower(ch); });
  return text;
}

std::string DistCode(const CMessageRecord& m) {
  CDistrictCodeRecord r;
  r.FromText(m);
  return r.DistCode;
}

// A server on one account set of the parameter's engine, its administrator logged in.
class EngineServerTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    std::string why;
    if (!engine_.Prepare(GetParam(), &why)) GTEST_SKIP() << why;
    ASSERT_TRUE(engine_.Start()) << server_.Output();
    admin_ = Connect(AdminLogin(1));
  }

  std::unique_ptr<SessionClient> Connect(const std::string& login, std::vector<CMessageRecord>* sync = nullptr) {
    return testsupport::LoggedIn(server_.port(), login, sync);
  }

  // Runs a statement as the administrator; the reply.
  CMessageRecord Execute(const std::string& sql, const std::string& msgcode = "E1",
                         const std::string& src = "ExecuteSQL") {
    CMessageRecord reply;
    EXPECT_TRUE(admin_->Request(ParameterRequest(msgcode, src, sql, "", ""), reply)) << sql;
    return reply;
  }
  void Run(const std::string& sql) {
    CMessageRecord reply = Execute(sql);
    ASSERT_EQ(reply.dest, "Y") << sql << ": " << reply.reject;
  }
  void InsertDistrict(const std::string& code, const std::string& comp, const std::string& stamp) {
    Run("insert into DistrictCode (DistCode, CompCode, DistName, updatetime) values ('" + code + "', '" + comp +
        "', 'n-" + code + "', '" + stamp + "')");
  }

  // "Select" is never answered.
  void Select(const std::string& names, const std::string& sql, const std::string& slots) {
    ASSERT_TRUE(admin_->SendMessage(ParameterRequest("S1", "Select", names, sql, slots), 'X'));
  }
  CMessageRecord Cursor(const std::string& src, int number) {
    CMessageRecord reply;
    CMessageRecord rq = ParameterRequest("S1", src, "", "", std::to_string(number));
    rq.logtime = "LT";
    EXPECT_TRUE(admin_->Request(rq, reply)) << src;
    EXPECT_EQ(reply.msgcode, "S2");
    EXPECT_EQ(reply.logtime, "LT");
    return reply;
  }
  std::string Count(int slot) { return Cursor("Count", slot).dest; }

  // "SetMsgNum": every message up to and including "BE".
  std::vector<CMessageRecord> Bulk(const std::string& content1) {
    std::vector<CMessageRecord> out;
    EXPECT_TRUE(admin_->SendMessage(ParameterRequest("S1", "SetMsgNum", "", "", content1), 'X'));
    for (;;) {
      CMessageRecord m;
      if (!admin_->Next(m)) {
        ADD_FAILURE() << "no BE";
        break;
      }
      // A change notification may come at any time; the bulk messages are never "TS".
      if (m.msgcode == "TS") {
        admin_->changes.push_back(m);
        continue;
      }
      out.push_back(m);
      if (m.msgtype == "BE") break;
    }
    return out;
  }

  testsupport::EngineServer engine_;
  ServerProcess& server_ = engine_.server();
  std::unique_ptr<SessionClient> admin_;
};

INSTANTIATE_TEST_SUITE_P(Engines, EngineServerTest, ::testing::ValuesIn(testdb::Engines(testdb::Kind::Postgres)),
                         [](const auto& info) { return std::string(testdb::KindName(info.param)); });

const char* kThreeRows = "select * from DistrictCode where CompCode = 'C3' order by DistCode";

// A login and one round of save, reads and deletes, the same on both engines.
TEST_P(EngineServerTest, SaveReadDeleteRound) {
  CDistrictCodeRecord r;
  r.DistCode = "O'Brien";
  r.CompCode = "001";
  r.DistName = plat::Utf8ToGbk("华南区");
  r.Grade = 4;
  r.EndFlag = 1;
  CMessageRecord reply;
  ASSERT_TRUE(admin_->Request(RecordMessage(r, "10", "W1"), reply));
  EXPECT_EQ(reply.msgcode, "W2");
  ASSERT_EQ(reply.dest, "Y") << reply.reject;

  CDistrictCodeRecord key;
  key.DistCode = "O'Brien";
  key.CompCode = "001";
  ASSERT_TRUE(admin_->Request(RecordMessage(key, "10", "R1"), reply));
  ASSERT_EQ(reply.dest, "Y");
  CDistrictCodeRecord got;
  got.FromText(reply);
  EXPECT_EQ(got.DistName, plat::Utf8ToGbk("华南区"));
  EXPECT_EQ(got.Grade, 4);
  EXPECT_EQ(got.EndFlag, 1);

  CDistrictCodeRecord alt;
  alt.CompCode = "001";
  alt.DistName = plat::Utf8ToGbk("华南区");
  ASSERT_TRUE(admin_->Request(RecordMessage(alt, "10", "R1", "ReadS"), reply));
  EXPECT_EQ(reply.dest, "Y");

  ASSERT_TRUE(admin_->Request(RecordMessage(key, "10", "D3"), reply));
  EXPECT_EQ(reply.dest, "Y");
  ASSERT_TRUE(admin_->Request(RecordMessage(key, "10", "R1"), reply));
  EXPECT_EQ(reply.dest, "N");
  ASSERT_TRUE(admin_->Request(RecordMessage(key, "10", "D3"), reply));
  EXPECT_EQ(reply.dest, "N");
  EXPECT_EQ(reply.reject, GBK_TEXT("记录不存在"));

  SessionClient wrong;
  ASSERT_TRUE(wrong.Connect(server_.port()));
  EXPECT_EQ(wrong.Login("admin.nope.1.0.001"), "N");
}

TEST_P(EngineServerTest, CursorSequences) {
  for (const char* code : {"r1", "r2", "r3"}) InsertDistrict(code, "C3", "20260101-00:00:00");
  struct Step {
    const char* src;
    int number;
    const char* dest;
    int logid;
    const char* row;      // "" when no row comes
    const char* msgtype;  // the table code for "Next" and "Prev", else blank
  };
  struct Sequence {
    const char* name;
    std::vector<Step> steps;
  } sequences[] = {
      {"next_by_step_one_to_the_end",
       {{"Next", 10007, "Y", 7, "r1", "10"},
        {"Next", 10007, "Y", 7, "r2", "10"},
        {"IsEOF", 7, "N", 7, "", " "},
        {"Next", 10007, "Y", 7, "r3", "10"},
        {"IsEOF", 7, "Y", 7, "", " "},
        {"Next", 10007, "N", 7, "", "10"},
        {"Current", 7, "Y", 7, "r3", " "}}},
      {"moves_and_steps",
       {{"Next", 7, "N", 7, "", "10"},
        {"Next", 20007, "Y", 7, "r2", "10"},
        {"MoveNext", 10007, "N", 7, "", " "},
        {"Next", 10007, "Y", 7, "r3", "10"},
        {"MovePrev", 30007, "Y", 7, "", " "},
        {"Current", 7, "N", 7, "", " "},
        {"IsBOF", 7, "Y", 7, "", " "},
        {"First", 7, "Y", 7, "r1", " "},
        {"IsBOF", 7, "Y", 7, "", " "},
        {"Last", 7, "Y", 7, "r3", " "},
        {"IsBOF", 7, "N", 7, "", " "},
        {"Prev", 7, "Y", 7, "r3", "10"},
        {"Prev", 0, "N", 0, "", " "},
        {"Prev", 10007, "Y", 7, "r2", "10"},
        {"MovePrev", 10007, "Y", 7, "", " "},
        {"MovePrev", 10007, "Y", 7, "", " "},
        {"MovePrev", 10007, "N", 7, "", " "},
        {"Prev", 10007, "N", 7, "", "10"},
        {"Count", 7, "3", 7, "", " "}}},
      {"never_selected_slot",
       {{"Count", 9, "0", 9, "", " "},
        {"First", 9, "N", 9, "", " "},
        {"Last", 9, "N", 9, "", " "},
        {"IsEOF", 9, "Y", 9, "", " "},
        {"IsBOF", 9, "Y", 9, "", " "},
        {"Next", 10009, "N", 9, "", " "}}},
  };
  for (const Sequence& seq : sequences) {
    Select("DistrictCode", kThreeRows, "7");
    for (size_t i = 0; i < seq.steps.size(); ++i) {
      const Step& s = seq.steps[i];
      SCOPED_TRACE(std::string(seq.name) + " step " + std::to_string(i) + " " + s.src);
      CMessageRecord reply = Cursor(s.src, s.number);
      EXPECT_EQ(reply.dest, s.dest);
      EXPECT_EQ(reply.logid, s.logid);
      EXPECT_EQ(reply.msgtype, s.msgtype);
      EXPECT_EQ(reply.socketmsg.empty() ? std::string() : DistCode(reply), s.row);
    }
  }
}

TEST_P(EngineServerTest, SelectPairsAndRefusals) {
  for (const char* code : {"r1", "r2", "r3"}) InsertDistrict(code, "C3", "20260101-00:00:00");
  // Select is never answered: the next reply is the Count's.
  Select("DistrictCode,DistrictCode", kThreeRows, "8,8");
  EXPECT_EQ(Count(8), "6");
  Select("DistrictCode,Shipping", kThreeRows, "5");
  EXPECT_EQ(Count(5), "3");
  EXPECT_EQ(Count(0), "3");
  EXPECT_EQ(Cursor("Next", 10000).msgtype, "34");
  EXPECT_EQ(Cursor("Next", 10005).msgtype, "10");
  // Unknown names add nothing.
  Select("districtcode, DistrictCode", kThreeRows, "4,6");
  EXPECT_EQ(Count(4), "0");
  EXPECT_EQ(Count(6), "0");

  std::string many = "DistrictCode";
  for (int i = 1; i < 21; ++i) many += ",DistrictCode";
  struct Refusal {
    const char* name;
    std::string names, sql, slots;
    int emptied;  // a slot filled before and named again
  } refusals[] = {
      {"database_refuses", "DistrictCode", "select * from NoSuchTable", "7", 7},
      {"slot_beyond_the_block", "DistrictCode,DistrictCode", kThreeRows, "7,10000", 7},
      {"more_than_twenty_pairs", many, kThreeRows, "7", 7},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    Select("DistrictCode", kThreeRows, "7");
    ASSERT_EQ(Count(7), "3");
    Select(r.names, r.sql, r.slots);
    EXPECT_EQ(Count(r.emptied), "0");
  }
  // The refusal is in the log with the database's message (which a reader's log line may
  // reach after the answers).
  EXPECT_TRUE(server_.WaitForOutput(GetParam() == Kind::Sqlite ? "NoSuchTable" : "nosuchtable")) << server_.Output();
}

TEST_P(EngineServerTest, StatementsAnswerYesWhenAcceptedAndTheMessageWhenRefused) {
  InsertDistrict("x1", "001", "20260101-00:00:00");
  struct Case {
    const char* name;
    std::string msgcode, src, sql, dest, reject_part;
    const char* answered_with;  // "" when no reply may come
  } cases[] = {
      {"update_changing_no_row", "E1", "ExecuteSQL", "update DistrictCode set DistName = 'z' where DistCode = 'none'",
       "Y", "", "E2"},
      {"delete_with_jet_star", "D1", "Delete", "delete * from DistrictCode where DistCode = \"none\"", "Y", "", "D2"},
      {"delete_a_row", "D1", "Delete", "delete from DistrictCode where DistCode = 'x1'", "Y", "", "D2"},
      {"refused_statement", "E1", "ExecuteSQL", "update NoSuchTable set x = 1", "N", "nosuchtable", "E2"},
      {"refused_delete", "D1", "Delete", "delete from NoSuchTable", "N", "nosuchtable", "D2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMessageRecord rq = ParameterRequest(c.msgcode, c.src, c.sql, "", "");
    rq.reject = "R0";
    rq.logtime = "T9";
    CMessageRecord reply;
    ASSERT_TRUE(admin_->Request(rq, reply));
    EXPECT_EQ(reply.msgcode, c.answered_with);
    EXPECT_EQ(reply.msgtype, "SB");
    EXPECT_EQ(reply.dest, c.dest);
    EXPECT_EQ(reply.logtime, "T9");
    if (c.dest == "Y") {
      EXPECT_EQ(reply.reject, "R0");
    } else {
      EXPECT_NE(Lower(reply.reject).find(c.reject_part), std::string::npos) << reply.reject;
    }
  }
  Select("DistrictCode", "select * from DistrictCode where DistCode = 'x1'", "1");
  EXPECT_EQ(Count(1), "0");
  // Another verb under the statement codes is not answered: the Count's reply comes next.
  ASSERT_TRUE(admin_->SendMessage(ParameterRequest("E1", "Delete", "delete from DistrictCode", "", ""), 'X'));
  ASSERT_TRUE(admin_->SendMessage(ParameterRequest("S1", "Selectx", "", "", ""), 'X'));
  EXPECT_EQ(Count(1), "0");
}

TEST_P(EngineServerTest, BulkSendingPassesAndDirections) {
  for (int i = 1; i <= 5; ++i) InsertDistrict("r" + std::to_string(i), "C5", "20260101-00:00:00");
  for (int i = 1; i <= 2; ++i) InsertDistrict("a" + std::to_string(i), "C2", "20260101-00:00:00");
  for (int i = 1; i <= 4; ++i) InsertDistrict("b" + std::to_string(i), "C4", "20260101-00:00:00");
  auto query = [](const char* comp) {
    return std::string("select * from DistrictCode where CompCode = '") + comp + "' order by DistCode";
  };
  struct Case {
    const char* name;
    std::string content1;
    bool last_first;  // "Last" on slot 7 before the stream
    std::vector<std::string> rows;  // "slot:DistCode"
    std::string passes;
    int check_slot;  // then "Current" on this slot gives `current`
    std::string current;
  } cases[] = {
      {"three_passes", "3,1,7", false, {"7:r1", "7:r2", "7:r3"}, "3", 7, "r3"},
      {"more_passes_than_rows", "10,1,7", false, {"7:r1", "7:r2", "7:r3", "7:r4", "7:r5"}, "5", 7, "r5"},
      {"backward_from_the_last", "10,2,7", true, {"7:r4", "7:r3", "7:r2", "7:r1"}, "4", 7, "r1"},
      {"no_slots", "4,1", false, {}, "4", 7, ""},
      // Counted at once, not pass by pass.
      {"no_slots_most_passes", "2147483647,1", false, {}, "2147483647", 7, ""},
      {"no_slots_backward", "3,2", false, {}, "3", 7, ""},
      {"no_slots_no_passes", "0,1", false, {}, "0", 7, ""},
      {"unknown_direction", "10,5,7", false, {}, "0", 7, ""},
      {"no_passes", "0,1,7", false, {}, "0", 7, ""},
      {"short_slot_first", "10,1,1,2", false, {"1:a1", "2:b1", "1:a2", "2:b2", "2:b3", "2:b4"}, "4", 2, "b4"},
      {"long_slot_first", "10,1,2,1", false, {"2:b1", "1:a1", "2:b2", "1:a2", "2:b3"}, "2", 2, "b3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Select("DistrictCode", query("C5"), "7");
    Select("DistrictCode", query("C2"), "1");
    Select("DistrictCode", query("C4"), "2");
    if (c.last_first) {
      ASSERT_EQ(DistCode(Cursor("Last", 7)), "r5");
    }
    std::vector<CMessageRecord> got = Bulk(c.content1);
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got[0].msgtype, "BS");
    EXPECT_EQ(got[1].msgtype, "SB");
    EXPECT_EQ(got[1].msgcode, "RRR");
    EXPECT_EQ(got[1].sendto, "begin");
    EXPECT_EQ(got[1].recvfrom, "0");
    std::vector<std::string> rows;
    for (size_t i = 2; i + 2 < got.size(); ++i) {
      EXPECT_EQ(got[i].msgcode, "RRR");
      EXPECT_EQ(got[i].msgtype, "10");
      EXPECT_EQ(got[i].dest, "Y");
      rows.push_back(std::to_string(got[i].logid) + ":" + DistCode(got[i]));
    }
    EXPECT_EQ(rows, c.rows);
    const CMessageRecord& end = got[got.size() - 2];
    EXPECT_EQ(end.msgtype, "SB");
    EXPECT_EQ(end.sendto, "end");
    EXPECT_EQ(end.recvfrom, c.passes);
    EXPECT_EQ(got.back().sendto, " ");
    EXPECT_EQ(got.back().recvfrom, c.passes);
    CMessageRecord current = Cursor("Current", c.check_slot);
    EXPECT_EQ(current.socketmsg.empty() ? std::string() : DistCode(current), c.current);
  }
  // The stream moves the slot: a "Next" continues after the streamed rows.
  Select("DistrictCode", query("C5"), "7");
  Bulk("3,1,7");
  EXPECT_EQ(DistCode(Cursor("Next", 10007)), "r4");
}

// What a login receives: the office events, then the changed master rows in registry order.
TEST_P(EngineServerTest, LoginSynchronisesByDateInRegistryOrder) {
  InsertDistrict("s1", "001", "20260104-23:59:59");
  InsertDistrict("s2", "001", "20260105-00:00:00");
  InsertDistrict("s3", "001", "20260105-00:00:01");
  InsertDistrict("s4", "002", "20260106-10:00:00");  // another company is sent too
  Run("insert into Shipping (ShipCode, CompCode, ShipName, updatetime) values ('h1', '001', 'Rail', "
      "'20260107-00:00:00')");
  // Events stamped far ahead, so that every login's previous-logon date lets them through.
  struct Event {
    const char* every, *receiver, *dep, *comp;
  } events[] = {{"e_comp", "other", "*", "001"}, {"e_dep", "*", "D1", "*"}, {"e_user", "u1", "*", "*"},
                {"e_nobody", "*", "*", "*"},     {"e_other_comp", "x", "D9", "009"},
                {"e_blank", "*", " ", " "}};  // receivers left empty: no one's
  for (const Event& e : events) {
    Run(std::string("insert into OAEvents (EveryCode, ReceiverID, Steps, ReceiverDepCode, ReceiverCompCode, "
                    "updatetime) values ('") +
        e.every + "', '" + e.receiver + "', 1, '" + e.dep + "', '" + e.comp + "', '20990101-00:00:00')");
  }
  SaveUser(*admin_, "u1", "001", "D1");

  const std::set<std::string> all = {"s1", "s2", "s3", "s4"};
  struct Case {
    const char* name;
    std::string date;
    std::set<std::string> districts;
  } cases[] = {
      {"zero", "0", all},
      {"empty", "", all},
      {"seven_characters", "2026010", all},
      {"date_and_time", "20260105-17:45:00", {"s3", "s4"}},
      {"date_only", "20260105", {"s3", "s4"}},
      {"double_quote", "20\"6'105", all},
      {"single_quote", "2026'105", all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<CMessageRecord> sync;
    auto user = Connect(UserLogin("u1", "001", c.date), &sync);
    std::set<std::string> districts, office;
    int last_position = -1;
    bool past_events = false;
    for (const CMessageRecord& m : sync) {
      EXPECT_EQ(m.msgcode, "TS");
      EXPECT_EQ(m.sendto, "u1");
      EXPECT_EQ(m.sendroute, "FIRM");
      EXPECT_EQ(m.logtime, " ");
      if (m.msgtype == "148") {
        EXPECT_FALSE(past_events) << "office events come first";
        COAEventsRecord e;
        e.FromText(m);
        office.insert(e.EveryCode);
        continue;
      }
      past_events = true;
      const TableEntry* t = FindTableByCode(m.msgtype);
      ASSERT_NE(t, nullptr) << m.msgtype;
      EXPECT_TRUE(t->synchronised) << t->name;
      EXPECT_GE(t->position, last_position) << t->name << " out of registry order";
      last_position = t->position;
      if (m.msgtype == "10") districts.insert(DistCode(m));
    }
    EXPECT_EQ(districts, c.districts);
    EXPECT_EQ(office, (std::set<std::string>{"e_comp", "e_dep", "e_user"}));
  }
  // A user without a department (its stored blank) is sent none of the events whose
  // receivers were left empty, as the live relay sends it none.
  SaveUser(*admin_, "u2", "001", "");
  std::vector<CMessageRecord> sync;
  auto user = Connect(UserLogin("u2", "001", "0"), &sync);
  std::set<std::string> office;
  for (const CMessageRecord& m : sync) {
    if (m.msgtype != "148") continue;
    COAEventsRecord e;
    e.FromText(m);
    office.insert(e.EveryCode);
  }
  EXPECT_EQ(office, (std::set<std::string>{"e_comp"}));
  EXPECT_EQ(server_.Output().find("skipped"), std::string::npos) << server_.Output();
}

TEST_P(EngineServerTest, FailingSyncQuerySkipsOnlyItsTable) {
  InsertDistrict("s1", "001", "20260104-23:59:59");
  SaveUser(*admin_, "u1", "001", "D1");
  // An administrator's drop: a client drops no table of the server's.
  engine_.Direct()->ExecuteBound("drop table Shipping", {});
  std::vector<CMessageRecord> sync;
  auto user = Connect(UserLogin("u1", "001", "0"), &sync);  // Login() waits for "END"
  std::set<std::string> codes;
  for (const CMessageRecord& m : sync) codes.insert(m.msgtype);
  EXPECT_TRUE(codes.count("10"));
  EXPECT_TRUE(codes.count("UR"));  // after Shipping in registry order
  EXPECT_FALSE(codes.count("34"));
  EXPECT_TRUE(server_.WaitForOutput("Shipping skipped")) << server_.Output();
}

// A synchronisation query that the database ends for another reason than a missing table
// (an administrator cancels it while it waits for a lock on DistrictCode) ends the login's
// connection without "END", on the set's own connection and on a reader's; DistrictCode is
// not passed by as skipped, and a later login gets all of it.
class SyncQueryEndedTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    std::string why;
    if (!engine_.Prepare(Kind::Postgres, &why)) GTEST_SKIP() << why;
    ASSERT_TRUE(engine_.Start(engine_.Config() + "ReadThreads " + std::to_string(GetParam()) + "\n"))
        << engine_.server().Output();
  }

  // The client backend of the place's database whose query of DistrictCode waits for a
  // lock, once one does; 0 when none does within the safety limit.
  static int LockWaiter(plat::db::Database& own) {
    const auto limit = std::chrono::steady_clock::now() + testsupport::TestClient::kSafetyLimit;
    while (std::chrono::steady_clock::now() < limit) {
      auto rs = own.Query(
          "select pid from pg_stat_activity where datname = current_database() and pid <> pg_backend_pid() and "
          "backend_type = 'client backend' and wait_event_type = 'Lock' and query ilike '%districtcode%'",
          plat::db::RecordsetType::ForwardOnly);
      if (!rs->IsEOF()) return rs->GetValue(0).AsLong();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
  }

  testsupport::EngineServer engine_;
};

TEST_P(SyncQueryEndedTest, ACancelledQueryEndsTheLoginWithoutEnd) {
  ServerProcess& server = engine_.server();
  {
    auto admin = testsupport::LoggedIn(server, AdminLogin());
    ASSERT_TRUE(admin);
    for (int i = 0; i < 30; ++i) {
      ASSERT_EQ(testsupport::Ask(*admin, testsupport::DistrictSave("SY" + std::to_string(i), "n")).dest, "Y");
    }
  }
  auto locker = engine_.Direct();
  auto watcher = engine_.Direct();
  locker->Begin();
  locker->Execute("LOCK TABLE districtcode IN ACCESS EXCLUSIVE MODE");

  SessionClient login;
  ASSERT_TRUE(login.Connect(server.port()));
  std::future<std::string> answer =
      std::async(std::launch::async, [&login] { return login.Login(AdminLogin(), "1.03", nullptr); });
  const int waiter = LockWaiter(*watcher);
  if (waiter != 0) {
    auto cancelled = watcher->QueryBound("select case when pg_cancel_backend(?) then 1 else 0 end",
                                         {plat::db::Value::Long(waiter)}, plat::db::RecordsetType::ForwardOnly);
    EXPECT_EQ(cancelled->GetValue(0).AsLong(), 1);
  }
  locker->Rollback();
  ASSERT_NE(waiter, 0) << "no query of the server waited for the lock\n" << server.Output();
  EXPECT_EQ(answer.get(), "<no END>");
  EXPECT_TRUE(server.WaitForOutput("synchronisation of admin stopped, the connection ends without END"))
      << server.Output();
  EXPECT_EQ(server.Output().find("synchronisation of DistrictCode skipped"), std::string::npos) << server.Output();

  std::vector<CMessageRecord> sync;
  auto again = testsupport::LoginOnceServed(server, AdminLogin(), &sync);
  ASSERT_TRUE(again) << server.Output();
  size_t districts = 0;
  for (const CMessageRecord& m : sync) districts += m.msgtype == "10" ? 1 : 0;
  EXPECT_EQ(districts, 30u);
}

INSTANTIATE_TEST_SUITE_P(Readers, SyncQueryEndedTest, ::testing::Values(0, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == 0 ? std::string("SetsOwnConnection") : std::string("ReadersConnection");
                         });

// On PostgreSQL, the set's role no superuser: a synchronised table is passed by (its log
// line, then "END") only when it is missing before its first row. A refusal of the table
// to the role, or a failure after some of its rows went out (a view in the table's place
// that finds a table missing partway), ends the login's connection without "END", the log
// naming the table; on the set's own connection and on a reader's. Once the tables are as
// before, a login gets all of them.
class SyncTableFailureTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    std::string why;
    if (!engine_.Prepare(Kind::Postgres, &why)) GTEST_SKIP() << why;
    role_ = engine_.OwnRole();
    ASSERT_TRUE(engine_.Start(engine_.Config() + "ReadThreads " + std::to_string(GetParam()) + "\n"))
        << engine_.server().Output();
    // The set is open (on a loaded machine its open may outlast the start's wait) before
    // the cases change its tables.
    ASSERT_TRUE(testsupport::LoginOnceServed(engine_.server(), AdminLogin())) << engine_.server().Output();
  }

  testsupport::EngineServer engine_;
  std::string role_;
};

TEST_P(SyncTableFailureTest, OnlyATableMissingBeforeItsFirstRowIsPassedBy) {
  ServerProcess& server = engine_.server();
  auto own = engine_.Direct();
  // In the order of their codes; more than a reader reads before its cursor's piece of 512
  // rows, which the view's 601st row fails.
  constexpr size_t kDistricts = 700;
  own->ExecuteBound("INSERT INTO districtcode (distcode, compcode, distname, updatetime) SELECT 'SY' || "
                    "lpad(i::text, 3, '0'), '001', 'n', '20260101-00:00:00' FROM generate_series(0, 699) AS i",
                    {});
  own->ExecuteBound("INSERT INTO shipping (shipcode, compcode, shipname) VALUES ('h1', '001', 'Rail')", {});
  // What a login got: its answer ("<no END>" when its connection ended first) and the rows
  // of DistrictCode and Shipping. With `held`, the test holds the lock that the view's
  // failing row waits for until a row of DistrictCode has come.
  struct Got {
    std::string answer;
    size_t districts = 0, shipping = 0;
  };
  const auto synchronise = [&](bool held) {
    Got got;
    constexpr const char* kHold = "SELECT pg_advisory_lock(4711)";
    constexpr const char* kRelease = "SELECT pg_advisory_unlock(4711)";
    if (held) own->QueryBound(kHold, {}, plat::db::RecordsetType::ForwardOnly);
    SessionClient login;
    EXPECT_TRUE(login.Connect(server.port()));
    EXPECT_TRUE(login.SendMessage(testsupport::LoginMessage(AdminLogin()), 'X'));
    CMessageRecord m;
    bool answered = false;
    got.answer = "<no END>";
    while (login.Next(m)) {
      CAdminRecord admin;
      admin.FromText(m);
      if (m.msgtype == "AD" && !answered) {
        answered = true;
        continue;
      }
      if (m.msgtype == "AD" && admin.text == "END") {
        got.answer = "END";
        break;
      }
      got.districts += m.msgtype == "10" ? 1 : 0;
      got.shipping += m.msgtype == "34" ? 1 : 0;
      if (held && got.districts == 1) {
        own->QueryBound(kRelease, {}, plat::db::RecordsetType::ForwardOnly);
        held = false;
      }
    }
    if (held) own->QueryBound(kRelease, {}, plat::db::RecordsetType::ForwardOnly);
    return got;
  };
  struct Case {
    const char* name;
    const char* table;  // as the log names it
    std::vector<std::string> plant, uproot;  // run by the test's own connection
    bool end;       // the synchronisation ends with "END"
    bool streamed;  // the failure comes after rows went out, on a query read as it runs
  } cases[] = {
      {"view_failing_after_rows",
       "DistrictCode",
       {"ALTER TABLE districtcode RENAME TO districtcode_rows",
        "CREATE FUNCTION ledger_row_there(code text) RETURNS boolean LANGUAGE plpgsql AS $$ BEGIN IF code >= 'SY600' "
        "THEN PERFORM pg_advisory_xact_lock_shared(4711); RAISE EXCEPTION 'relation \"districtcode_gone\" does not "
        "exist' USING ERRCODE = 'undefined_table'; END IF; RETURN true; END $$",
        "CREATE VIEW districtcode AS SELECT * FROM districtcode_rows WHERE ledger_row_there(distcode)",
        "ALTER VIEW districtcode OWNER TO " + role_},
       {"DROP VIEW districtcode", "DROP FUNCTION ledger_row_there(text)",
        "ALTER TABLE districtcode_rows RENAME TO districtcode"},
       false,
       true},
      {"select_revoked",
       "Shipping",
       {"REVOKE SELECT ON shipping FROM " + role_},
       {"GRANT SELECT ON shipping TO " + role_},
       false,
       false},
      {"missing_before_rows",
       "DistrictCode",
       {"ALTER TABLE districtcode RENAME TO districtcode_away"},
       {"ALTER TABLE districtcode_away RENAME TO districtcode"},
       true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The set's own connection reads a table through a cursor held beyond its transaction,
    // whose rows the database makes whole at its declaration: a view fails there before
    // any row. A reader reads the rows as the query makes them.
    if (c.streamed && GetParam() == 0) continue;
    for (const std::string& sql : c.plant) own->ExecuteBound(sql, {});
    const Got got = synchronise(c.streamed);
    const std::string skipped = std::string("synchronisation of ") + c.table + " skipped";
    if (c.end) {
      EXPECT_EQ(got.answer, "END");
      EXPECT_TRUE(server.WaitForOutput(skipped)) << server.Output();
      EXPECT_EQ(got.districts, 0u);
      EXPECT_EQ(got.shipping, 1u);
    } else {
      EXPECT_EQ(got.answer, "<no END>");
      EXPECT_TRUE(server.WaitForOutput(std::string("synchronisation of admin stopped, the connection ends without "
                                                   "END: the query of ") +
                                       c.table + " failed"))
          << server.Output();
      EXPECT_EQ(server.Output().find(skipped), std::string::npos) << server.Output();
    }
    if (c.streamed) {
      EXPECT_GT(got.districts, 0u);
      EXPECT_LT(got.districts, 600u);
    }
    for (const std::string& sql : c.uproot) own->ExecuteBound(sql, {});
  }

  const Got all = synchronise(false);
  EXPECT_EQ(all.answer, "END") << server.Output();
  EXPECT_EQ(all.districts, kDistricts);
  EXPECT_EQ(all.shipping, 1u);
}

INSTANTIATE_TEST_SUITE_P(Readers, SyncTableFailureTest, ::testing::Values(0, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == 0 ? std::string("SetsOwnConnection") : std::string("ReadersConnection");
                         });

// A row too long for one frame is dropped from the synchronisation with a log line, and a
// cursor answer that would carry it is "N"; the rest still comes.
TEST(OversizedRows, AreLoggedAndSkipped) {
  ServerProcess server;
  ASSERT_TRUE(server.Start()) << server.Output();
  auto admin = std::make_unique<SessionClient>();
  ASSERT_TRUE(admin->Connect(server.port()));
  ASSERT_EQ(admin->Login(AdminLogin(1)).substr(0, 2), "Y:");
  {
    // Longer than any request frame may be, so written to the file directly.
    auto db = plat::db::OpenSqlite(server.dir() + "/Data/data1.mdb", false);
    const std::string big(50000, 'x');
    db->ExecuteBound("INSERT INTO OADiscussions (IDKey, MessageContent, updatetime) VALUES (?, ?, ?)",
                     {plat::db::Value::Text("a"), plat::db::Value::Text(big), plat::db::Value::Text("1")});
    db->ExecuteBound("INSERT INTO OADiscussions (IDKey, MessageContent, updatetime) VALUES (?, ?, ?)",
                     {plat::db::Value::Text("b"), plat::db::Value::Text("short"), plat::db::Value::Text("1")});
    db->ExecuteBound("INSERT INTO DistrictCode (DistCode, CompCode, Memo, updatetime) VALUES (?, ?, ?, ?)",
                     {plat::db::Value::Text("big"), plat::db::Value::Text("001"), plat::db::Value::Text(big),
                      plat::db::Value::Text("20260101-00:00:00")});
    db->ExecuteBound("INSERT INTO DistrictCode (DistCode, CompCode, updatetime) VALUES (?, ?, ?)",
                     {plat::db::Value::Text("small"), plat::db::Value::Text("001"),
                      plat::db::Value::Text("20260101-00:00:00")});
  }
  ASSERT_TRUE(admin->SendMessage(
      ParameterRequest("S1", "Select", "OADiscussions", "select * from OADiscussions order by IDKey", "3"), 'X'));
  // The first "Next" would answer with the long row, which cannot be sent; the second's comes.
  CMessageRecord reply;
  ASSERT_TRUE(admin->Request(ParameterRequest("S1", "Next", "", "", "10003"), reply));
  EXPECT_EQ(reply.dest, "N");
  ASSERT_TRUE(admin->Request(ParameterRequest("S1", "Next", "", "", "10003"), reply));
  EXPECT_EQ(reply.dest, "Y");
  EXPECT_EQ(reply.logid, 3);
  COADiscussionsRecord row;
  row.FromText(reply);
  EXPECT_EQ(row.IDKey, "b");

  SessionClient second;
  ASSERT_TRUE(second.Connect(server.port()));
  std::vector<CMessageRecord> sync;
  ASSERT_EQ(second.Login(AdminLogin(1), "1.03", &sync).substr(0, 2), "Y:");  // "END" came
  std::set<std::string> districts;
  for (const CMessageRecord& m : sync) {
    if (m.msgtype == "10") districts.insert(DistCode(m));
  }
  EXPECT_EQ(districts, (std::set<std::string>{"small"}));
  EXPECT_TRUE(server.WaitForOutput("dropped")) << server.Output();
}

// Who receives a saved row: four sessions over two account sets, with and without "WebFlag".
TEST(ChangeNotifications, ReachTheSessionsTheFilterAdmits) {
  enum Who { kAdmin, kUserA, kUserB, kAdmin2, kClients };
  struct Save {
    const char* name;
    Who saver;
    std::string code;
    std::function<CMessageRecord()> request;
    std::array<bool, kClients> no_web, web;  // who receives it, "WebFlag" N and Y
  };
  auto district = [](const std::string& comp) {
    return [comp] {
      CDistrictCodeRecord r;
      r.DistCode = "n-" + comp;
      r.CompCode = comp;
      return RecordMessage(r, "10", "W1");
    };
  };
  auto event = [](const std::string& receiver, const std::string& dep, const std::string& comp) {
    return [=] {
      COAEventsRecord e;
      e.EveryCode = "ev";
      e.ReceiverID = receiver;
      e.ReceiverDepCode = dep;
      e.ReceiverCompCode = comp;
      return RecordMessage(e, "148", "W1");
    };
  };
  std::vector<Save> saves = {
      {"own_company_row", kAdmin, "10", district("001"), {true, true, false, false}, {true, true, false, false}},
      {"shared_row", kAdmin, "10", district("000"), {true, true, true, false}, {true, false, false, false}},
      {"other_company_row", kAdmin, "10", district("002"), {true, false, true, false}, {true, false, true, false}},
      {"saved_by_a_user", kUserB, "10", district("002"), {true, false, true, false}, {true, false, true, false}},
      {"other_account_set", kAdmin2, "10", district("001"), {false, false, false, true}, {false, false, false, true}},
      {"event_by_company", kAdmin, "148", event("*", "*", "002"), {false, false, true, false},
       {false, false, true, false}},
      {"event_by_user", kAdmin, "148", event("u1", "*", "*"), {false, true, false, false},
       {false, true, false, false}},
      {"event_by_department", kAdmin, "148", event("*", "D2", "*"), {false, false, true, false},
       {false, false, true, false}},
      {"event_without_receivers", kAdmin, "148", event("*", "", ""), {false, false, false, false},
       {false, false, false, false}},
      {"discussion_for_all_of_a_company", kAdmin, "149",
       [] {
         COADiscussionRecord d;
         d.DiscussCode = "d1";
         d.DiscussDepCode = "all";
         d.CompCode = "001";
         return RecordMessage(d, "149", "W1");
       },
       {true, true, false, false}, {true, true, false, false}},
      {"message_for_a_department", kAdmin, "150",
       [] {
         COADiscussionsRecord d;
         d.IDKey = "m1";
         d.MessageDepCode = "D2";
         d.CompCode = "001";
         return RecordMessage(d, "150", "W1");
       },
       {false, false, true, false}, {false, false, true, false}},
      {"delete_tells_nobody", kAdmin, "10",
       [] {
         CDistrictCodeRecord r;
         r.DistCode = "n-001";
         r.CompCode = "001";
         return RecordMessage(r, "10", "D3");
       },
       {false, false, false, false}, {false, false, false, false}},
  };
  for (const char* web : {"N", "Y"}) {
    SCOPED_TRACE(std::string("WebFlag ") + web);
    ServerProcess server;
    ASSERT_TRUE(server.Start(ServerProcess::Config(2, web))) << server.Output();
    std::array<std::unique_ptr<SessionClient>, kClients> c;
    auto login = [&](Who who, const std::string& text) {
      c[who] = std::make_unique<SessionClient>();
      ASSERT_TRUE(c[who]->Connect(server.port()));
      ASSERT_EQ(c[who]->Login(text).substr(0, 2), "Y:") << text;
    };
    login(kAdmin, AdminLogin(1));
    SaveUser(*c[kAdmin], "u1", "001", "D1");
    SaveUser(*c[kAdmin], "u2", "002", "D2");
    login(kUserA, UserLogin("u1", "001", "0"));
    login(kUserB, UserLogin("u2", "002", "0"));
    login(kAdmin2, AdminLogin(2));
    // A request of each client's own: every change queued before it has arrived.
    auto settle = [&] {
      CDistrictCodeRecord none;
      none.DistCode = "none";
      for (auto& client : c) {
        CMessageRecord reply;
        ASSERT_TRUE(client->Request(RecordMessage(none, "10", "R1"), reply));
      }
    };
    settle();
    for (auto& client : c) client->changes.clear();

    for (const Save& s : saves) {
      SCOPED_TRACE(s.name);
      CMessageRecord reply;
      ASSERT_TRUE(c[s.saver]->Request(s.request(), reply));
      EXPECT_EQ(reply.dest, "Y") << reply.reject;
      settle();
      const auto& expected = std::string(web) == "Y" ? s.web : s.no_web;
      for (int who = 0; who < kClients; ++who) {
        int got = 0;
        for (const CMessageRecord& m : c[who]->changes) {
          if (m.msgtype != s.code) continue;
          ++got;
          EXPECT_EQ(m.msgcode, "TS");
          EXPECT_EQ(m.sendroute, "FIRM");
          EXPECT_EQ(m.logtime, "0");
        }
        EXPECT_EQ(got, expected[who] ? 1 : 0) << "client " << who;
        c[who]->changes.clear();
      }
    }
  }
}

}  // namespace
