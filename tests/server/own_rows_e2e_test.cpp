// Each request answers for its own rows, on the real server binary, on PostgreSQL through
// ODBC and on an SQLite account set. Code planted in the set (a CHECK on PostgreSQL, a
// trigger on SQLite) holds every save of district "PBPL" past "RequestTimeLimit". Sent in
// one pass with other requests (another client's save of its own row, a next number, on
// another connection or on the same one after it), that save alone is answered "N" naming
// the limit and stores nothing, and the log names it; the others are answered "Y" and keep
// their rows. On PostgreSQL the rows of a pass's saves go to the database together, in
// whichever request comes next: a stop there is no request's own, and the pass's requests
// run again one by one, sharing one limit from the stop.
//
// The requests share one pass by a held commit: the server stops at the commit of a
// blocker, the test queues its requests (SendQueued) and lets it go on.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/db/db.h"
#include "tables/system/GenericConfig.h"
#include "tables/system/GlobalConfig.h"
#include "tests/support/e2e_helpers.h"
#include "tests/support/held_pass.h"
#include "tests/support/record_message.h"
#include "tests/support/time_scale.h"

namespace {

using testdb::Kind;
using testsupport::AdminLogin;
using testsupport::Ask;
using testsupport::DistrictRead;
using testsupport::DistrictSave;
using testsupport::NextAnswer;
using testsupport::ParameterRequest;
using testsupport::RecordMessage;
using testsupport::SendQueued;
using testsupport::SessionClient;
using testsupport::UserLogin;

// The district whose save the planted code holds.
constexpr const char* kPlanted = "PBPL";

// A setting of company 001 that a client saves as its own row.
CGlobalConfigRecord Setting(const std::string& subid) {
  CGlobalConfigRecord g;
  g.mainid = "OwnRows";
  g.subid = subid;
  g.CompCode = "001";
  g.content = "kept " + subid;
  return g;
}

// The next number of one counter, as a client draws it.
CMessageRecord NumberRequest() {
  CGenericConfigRecord g;
  g.mainid = "XS54";
  g.subid = "id";
  CMessageRecord m = RecordMessage(g, "GC", "R1", "ReadS");
  m.rexmit = " ";
  return m;
}

// The lines of `log` that tell a failed save or next number.
std::vector<std::string> FailureLines(const std::string& log) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.find(" failed: ") == std::string::npos) continue;
    if (line.find("request W1 ") != std::string::npos || line.find("request R1 ") != std::string::npos) {
      lines.push_back(line);
    }
  }
  return lines;
}

class OwnRowsTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    std::string why;
    if (!engine_.Prepare(GetParam(), &why)) GTEST_SKIP() << why;
    const std::string holds = engine_.server().UseHoldDir();
    pass_ = std::make_unique<testsupport::HeldPass>(holds);
    // The planted save stops at the limit: every pass that holds it ends within a few.
    ASSERT_TRUE(engine_.Start(engine_.Config() + "RequestTimeLimit " + std::to_string(2 * testsupport::TimeScale()) +
                              "\n"))
        << engine_.server().Output();
    admin_ = testsupport::LoggedIn(engine_.port(), AdminLogin());
    ASSERT_TRUE(admin_);
    for (const char* id : {"u1", "u2"}) testsupport::SaveUser(*admin_, id);
    one_ = testsupport::LoggedIn(engine_.port(), UserLogin("u1"));  // connected first: first in a pass
    two_ = testsupport::LoggedIn(engine_.port(), UserLogin("u2"));
    ASSERT_TRUE(one_ && two_);
  }

  bool postgres() const { return GetParam() == Kind::Postgres; }

  // A client statement of the administrator, answered "Y".
  void Run(const std::string& sql) {
    const CMessageRecord reply = Ask(*admin_, ParameterRequest("E1", "ExecuteSQL", sql));
    ASSERT_EQ(reply.dest, "Y") << sql << ": " << reply.reject;
  }
  void Plant() {
    // A constraint or a trigger on a table of the server's is no client's to make: an
    // administrator's.
    if (postgres()) {
      engine_.Direct()->ExecuteBound(std::string("ALTER TABLE DistrictCode ADD CONSTRAINT slow CHECK (DistCode <> '") +
                                         kPlanted + "' OR pg_sleep(100000)::text = '')",
                                     {});
      return;
    }
    engine_.Direct()->ExecuteBound(std::string("CREATE TRIGGER slow BEFORE INSERT ON DistrictCode WHEN NEW.DistCode = '") +
                                       kPlanted +
                                       "' BEGIN SELECT count(*) FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL "
                                       "SELECT x+1 FROM c) SELECT x FROM c); END",
                                   {});
  }

  // Holds a pass behind a blocker save of the administrator (HeldPass).
  void HoldAPass(const std::string& blocker) { pass_->Hold(*admin_, DistrictSave(blocker, "blocker")); }
  void ReleaseThePass() { pass_->Release(*admin_); }
  std::string LogSinceLastMark(const std::string& tag) {
    return pass_->LogSinceLastMark(*admin_, engine_.server(), tag);
  }

  bool Stored(const std::string& district) { return Ask(*admin_, DistrictRead(district)).dest == "Y"; }
  std::string StoredSetting(const std::string& subid) {
    bool found = false;
    const CGlobalConfigRecord row = testsupport::Read(*admin_, Setting(subid), &found);
    return found ? row.content : "<none>";
  }

  testsupport::EngineServer engine_;
  std::unique_ptr<testsupport::HeldPass> pass_;
  std::unique_ptr<SessionClient> admin_, one_, two_;
};

TEST_P(OwnRowsTest, OnlyThePlantedSaveIsStopped) {
  ASSERT_NO_FATAL_FAILURE(Plant());
  // Alone in its pass, the planted save is stopped at its own statement.
  {
    const CMessageRecord reply = Ask(*one_, DistrictSave(kPlanted, "planted"));
    EXPECT_EQ(reply.dest, "N");
    EXPECT_NE(reply.reject.find(plat::db::kServingTimeLimit), std::string::npos) << reply.reject;
  }

  // What follows the planted save in its pass, and on which connection.
  enum class Then { Save, Number };
  struct Case {
    const char* name;
    bool same_connection;
    std::vector<Then> then;
  };
  const Case cases[] = {
      {"another client saves its own row", false, {Then::Save}},
      {"another client draws a next number", false, {Then::Number}},
      {"a save and a next number on the same connection", true, {Then::Save, Then::Number}},
  };
  int numbers = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tag = std::to_string(&c - cases);
    (void)LogSinceLastMark("before_" + tag);
    SessionClient& other = c.same_connection ? *one_ : *two_;
    ASSERT_NO_FATAL_FAILURE(HoldAPass("B" + tag));
    ASSERT_NO_FATAL_FAILURE(SendQueued(*one_, DistrictSave(kPlanted, "planted")));
    for (Then t : c.then) {
      ASSERT_NO_FATAL_FAILURE(
          SendQueued(other, t == Then::Save ? RecordMessage(Setting(tag), testsupport::CodeOf(Setting(tag)), "W1")
                                            : NumberRequest()));
    }
    ASSERT_NO_FATAL_FAILURE(ReleaseThePass());

    const CMessageRecord planted = NextAnswer(*one_);
    EXPECT_EQ(planted.msgcode, "W2");
    EXPECT_EQ(planted.dest, "N");
    EXPECT_NE(planted.reject.find(plat::db::kServingTimeLimit), std::string::npos) << planted.reject;
    for (Then t : c.then) {
      const CMessageRecord reply = NextAnswer(other);
      EXPECT_EQ(reply.dest, "Y") << reply.reject;
      if (t == Then::Save) {
        EXPECT_EQ(reply.msgcode, "W2");
      } else {
        CGenericConfigRecord number;
        number.FromText(reply);
        char expected[16];
        std::snprintf(expected, sizeof expected, "%06d", ++numbers);
        EXPECT_EQ(number.content, expected);
      }
    }
    EXPECT_FALSE(Stored(kPlanted));
    if (c.then.front() == Then::Save) {
      EXPECT_EQ(StoredSetting(tag), "kept " + tag);
    }

    // The log blames the planted save alone: its own request, of its own user.
    const std::vector<std::string> failures = FailureLines(LogSinceLastMark("after_" + tag));
    ASSERT_EQ(failures.size(), 1u) << engine_.server().Output();
    EXPECT_NE(failures[0].find("request W1 10 "), std::string::npos) << failures[0];
    EXPECT_NE(failures[0].find(" of u1 failed: "), std::string::npos) << failures[0];
    EXPECT_NE(failures[0].find(plat::db::kServingTimeLimit), std::string::npos) << failures[0];
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, OwnRowsTest, ::testing::ValuesIn(testdb::Engines(testdb::Kind::Postgres)),
                         [](const auto& info) { return std::string(testdb::KindName(info.param)); });

}  // namespace
