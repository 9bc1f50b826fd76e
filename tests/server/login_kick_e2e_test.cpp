// A user's new login ends the user's older session on the account set at once, whatever its
// connection is doing: a Select whose query runs (stopped), a read that waits for a reader,
// replies that its client leaves unread, a file's download or its login's synchronisation
// under way. On each engine, through the real server binary: the older
// connection is closed within a second of the new login's answer (and a second more for a
// loaded machine), far from the client statements' time limit.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "tables/partners/DistrictCode.h"
#include "tables/system/Admin.h"
#include "tests/support/e2e_helpers.h"
#include "tests/support/hold_point.h"
#include "tests/support/time_scale.h"

namespace {

using Clock = std::chrono::steady_clock;
using testdb::Kind;
using testsupport::AdminLogin;
using testsupport::Frame;
using testsupport::HoldPoint;
using testsupport::ParameterRequest;
using testsupport::RecordMessage;
using testsupport::SessionClient;
using testsupport::UserLogin;

long long Ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

// Within a second of the new login's answer, and a second for a loaded machine (as many as
// a slower build's time scale).
Clock::duration Bound() { return std::chrono::seconds(1 + testsupport::TimeScale()); }

// A query that runs far longer than any wait of the cases, within the statements' limit, on
// the one row of DistrictCode.
std::string LongQuery(Kind kind) {
  if (kind == Kind::Postgres) {
    return "select * from DistrictCode where DistCode = 'A' or pg_sleep(600) is null";
  }
  return "select * from DistrictCode where DistCode = 'A' or 0 > (with recursive n(i) as (select 1 union all "
         "select i + 1 from n where i < 4000000000) select count(*) from n)";
}

class LoginKick : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    std::string why;
    if (!engine_.Prepare(GetParam(), &why)) GTEST_SKIP() << why;
    holds_ = engine_.server().UseHoldDir();
    read_ = std::make_unique<HoldPoint>(holds_, "read");
    // Client statements may run ten minutes: only the kick ends the cases' query. One reader
    // beside the connections' own, which one long query keeps busy.
    ASSERT_TRUE(engine_.Start(engine_.Config() + "SqlTimeLimit 600\nReadThreads 1\n")) << engine_.server().Output();
  }

  std::unique_ptr<SessionClient> Older(int receive_buffer = 0) {
    auto c = std::make_unique<SessionClient>();
    if (receive_buffer > 0) c->SetReceiveBuffer(receive_buffer);
    EXPECT_TRUE(c->Connect(engine_.port()));
    EXPECT_EQ(c->Login(AdminLogin()).substr(0, 2), "Y:");
    return c;
  }

  // Logs the user in on a new connection and returns when its answer came; the
  // synchronisation that follows is left to the connection.
  Clock::time_point LogInAgain(const std::string& login = AdminLogin()) {
    fresh_ = std::make_unique<SessionClient>();
    EXPECT_TRUE(fresh_->Connect(engine_.port()));
    EXPECT_TRUE(fresh_->SendMessage(testsupport::LoginMessage(login), 'X'));
    for (CMessageRecord answer; fresh_->Next(answer);) {
      if (answer.msgtype != "AD") continue;
      CAdminRecord a;
      a.FromText(answer);
      EXPECT_EQ(a.text.substr(0, 2), "Y:");
      return Clock::now();
    }
    ADD_FAILURE() << "no answer to the new login";
    return Clock::now();
  }

  // The one row that the long query reads.
  void AddRow() {
    auto db = engine_.Direct();
    db->ExecuteBound(
        "INSERT INTO DistrictCode (DistCode, CompCode, DistName, PostCode, PhoneCode, Grade, EndFlag, Memo, "
        "updatetime) VALUES ('B', '001', 'b', ' ', ' ', 1, 0, ' ', '20260105-08:09:10')",
        {});
  }

  // Sends a Select of the long query, behind a save when `behind_save` (the query then runs
  // on the reader, else on the connection's own), and returns once the query runs.
  void RunLongSelect(SessionClient& c, bool behind_save = false) {
    read_->Arm();
    if (behind_save) ASSERT_TRUE(c.SendMessage(testsupport::DistrictSave("S1", "saved"), 'X'));
    ASSERT_TRUE(c.SendMessage(ParameterRequest("S1", "Select", "DistrictCode", LongQuery(GetParam()), "7"), 'X'));
    // Held before it reads; let go, it runs its query.
    ASSERT_TRUE(read_->WaitHeld());
    read_->Disarm();
    read_->Release();
  }

  // Reads what `older` was sent until the server closes it; how long after `since` that was,
  // and the bytes of the file pieces ("M") among it.
  // Reads the older connection to its close; with `pace` (bytes a second) no faster than
  // that, as a slow client does.
  static Clock::duration ClosedAfter(SessionClient& older, Clock::time_point since, size_t* pieces = nullptr,
                                     double pace = 0) {
    size_t bytes = 0;
    const Clock::time_point begun = Clock::now();
    for (Frame f; older.ReceiveFrame(f);) {
      if (f.letter == 'M') bytes += f.payload.size();
      if (pace > 0) std::this_thread::sleep_until(begun + std::chrono::duration_cast<Clock::duration>(
                                                              std::chrono::duration<double>(bytes / pace)));
    }
    const Clock::duration after = Clock::now() - since;
    if (pieces != nullptr) *pieces = bytes;
    return after;
  }

  testsupport::EngineServer engine_;
  std::string holds_;
  std::unique_ptr<HoldPoint> read_;
  std::unique_ptr<SessionClient> fresh_;
};

INSTANTIATE_TEST_SUITE_P(Engines, LoginKick, ::testing::Values(Kind::Sqlite, Kind::Postgres),
                         [](const auto& info) { return std::string(testdb::KindName(info.param)); });

// The query of the older connection's Select runs when the user logs in again: it is stopped
// and the connection closed.
TEST_P(LoginKick, EndsARunningSelect) {
  auto older = Older();
  AddRow();
  RunLongSelect(*older);
  const Clock::time_point answered = LogInAgain();
  const Clock::duration after = ClosedAfter(*older, answered);
  EXPECT_LT(after, Bound()) << Ms(after) << " ms";
  // The server goes on: the new session, its synchronisation read, reads.
  for (CMessageRecord m; fresh_->Next(m);) {
    CAdminRecord end;
    end.FromText(m);
    if (m.msgtype == "AD" && end.text == "END") break;
  }
  CDistrictCodeRecord key;
  CMessageRecord reply;
  ASSERT_TRUE(fresh_->Request(RecordMessage(key, "10", "R1"), reply));
  EXPECT_EQ(reply.msgcode, "R2");
}

// The older connection's read waits for the reader, which another user's long query keeps:
// the connection ends without waiting for it.
TEST_P(LoginKick, EndsAConnectionWhoseReadWaitsForAReader) {
  auto older = Older();
  AddRow();
  testsupport::SaveUser(*older, "u1");
  auto other = testsupport::LoggedIn(engine_.port(), UserLogin("u1"));
  ASSERT_TRUE(other);
  RunLongSelect(*other, true);
  // Behind a save, its read goes to the reader once the save is answered.
  ASSERT_TRUE(older->SendMessage(testsupport::DistrictSave("S2", "saved"), 'X'));
  ASSERT_TRUE(older->SendMessage(testsupport::DistrictRead("S2"), 'X'));
  CMessageRecord saved;
  do {
    ASSERT_TRUE(older->Next(saved));
  } while (saved.msgcode == "TS");  // the other's save, told
  ASSERT_EQ(saved.msgcode, "W2");
  const Clock::time_point answered = LogInAgain();
  const Clock::duration after = ClosedAfter(*older, answered);
  EXPECT_LT(after, Bound()) << Ms(after) << " ms";
}

// The older connection has sent many reads and takes none of their answers (its receive
// window small): it is closed all the same.
TEST_P(LoginKick, EndsAConnectionThatLeavesItsRepliesUnread) {
  auto older = Older(4096);
  CDistrictCodeRecord key;
  for (int i = 0; i < 3000; ++i) ASSERT_TRUE(older->SendMessage(RecordMessage(key, "10", "R1"), 'X'));
  const Clock::time_point answered = LogInAgain();
  const Clock::duration after = ClosedAfter(*older, answered);
  EXPECT_LT(after, Bound()) << Ms(after) << " ms";
}

// The older connection downloads a file far larger than what the sockets hold, reading
// nothing of it until the user logs in again and then slowly (the whole file would take
// twice the bound): the download ends with the connection, short of the file's end.
TEST_P(LoginKick, EndsADownloadUnderWay) {
  constexpr size_t kFile = 64u << 20;
  {
    std::ofstream big(engine_.server().dir() + "/file/big.bin", std::ios::binary);
    big << std::string(kFile, 'x');
  }
  auto older = Older(4096);
  ASSERT_TRUE(older->SendFrame('K', "big.bin"));
  Frame opened;
  ASSERT_TRUE(older->NextFrame("L", opened));
  ASSERT_EQ(opened.payload, "Y");
  ASSERT_TRUE(older->SendFrame('Q', ""));
  const Clock::time_point answered = LogInAgain();
  size_t pieces = 0;
  const double pace = kFile / (2 * std::chrono::duration<double>(Bound()).count());
  const Clock::duration after = ClosedAfter(*older, answered, &pieces, pace);
  EXPECT_LT(after, Bound()) << Ms(after) << " ms";
  EXPECT_LT(pieces, kFile);
}

// The older connection's login synchronises far more than the sockets hold, its client reading
// nothing but the login's answer: the synchronisation ends with the connection.
TEST_P(LoginKick, EndsASynchronisationUnderWay) {
  auto admin = Older();
  testsupport::SaveUser(*admin, "u1");
  // 2,500 rows of 16 KB.
  const std::string memo = GetParam() == Kind::Postgres ? "repeat('m', 16000)" : "hex(zeroblob(8000))";
  CMessageRecord done;
  ASSERT_TRUE(admin->Request(
      ParameterRequest("E1", "ExecuteSQL",
                       "INSERT INTO DistrictCode (DistCode, CompCode, DistName, Memo, updatetime) WITH RECURSIVE "
                       "c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 2500) SELECT 'W' || x, '001', 'n', " +
                           memo + ", '20260101-00:00:00' FROM c"),
      done));
  ASSERT_EQ(done.dest, "Y") << done.reject;
  SessionClient older;
  older.SetReceiveBuffer(4096);
  ASSERT_TRUE(older.Connect(engine_.port()));
  ASSERT_TRUE(older.SendMessage(testsupport::LoginMessage(UserLogin("u1")), 'X'));
  CMessageRecord answer;
  do {
    ASSERT_TRUE(older.Next(answer));
  } while (answer.msgtype != "AD");
  const Clock::time_point answered = LogInAgain(UserLogin("u1"));
  const Clock::duration after = ClosedAfter(older, answered);
  EXPECT_LT(after, Bound()) << Ms(after) << " ms";
}

// A connection that logged in as one user and then as another holds the second one's
// session: that user's next login elsewhere ends it.
TEST_P(LoginKick, EndsTheSessionThatAConnectionTookForAnotherUser) {
  auto older = Older();
  testsupport::SaveUser(*older, "u1");
  ASSERT_EQ(older->Login(UserLogin("u1")).substr(0, 2), "Y:");
  const Clock::time_point answered = LogInAgain(UserLogin("u1"));
  const Clock::duration after = ClosedAfter(*older, answered);
  EXPECT_LT(after, Bound()) << Ms(after) << " ms";
}

}  // namespace
