// The real server binary on loopback, on a PostgreSQL account set through ODBC: a client's
// statement that reads text as XML by the grammar's syntax alone (IS DOCUMENT) is refused
// before PostgreSQL sees it, with a reason naming XML, as its functions and type are; a
// statement whose names only look like XML (an alias, a common table expression) runs as
// "ExecuteSQL" and as "Select", and the connection serves on.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/e2e_helpers.h"

namespace {

using testdb::Kind;
using testsupport::Ask;
using testsupport::ParameterRequest;
using testsupport::SessionClient;

class ClientSqlXmlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!engine_.Prepare(Kind::Postgres, &why)) GTEST_SKIP() << why;
    ASSERT_TRUE(engine_.Start()) << engine_.server().Output();
    admin_ = testsupport::LoggedIn(engine_.port(), testsupport::AdminLogin());
    ASSERT_TRUE(admin_);
  }

  CMessageRecord Execute(const std::string& sql) { return Ask(*admin_, ParameterRequest("E1", "ExecuteSQL", sql)); }
  // The rows of a "Select" (never answered itself) into a slot of its own, as "Count"
  // answers once it has run: "0" for one refused.
  std::string SelectCount(const std::string& sql) {
    const std::string slot = std::to_string(++slots_);
    EXPECT_TRUE(admin_->SendMessage(ParameterRequest("S1", "Select", "DistrictCode", sql, slot), 'X'));
    return Ask(*admin_, ParameterRequest("S1", "Count", "", "", slot)).dest;
  }
  std::string Save(const std::string& code) {
    return Ask(*admin_, testsupport::DistrictSave(code, "name " + code)).dest;
  }

  testsupport::EngineServer engine_;
  std::unique_ptr<SessionClient> admin_;
  int slots_ = 0;
};

TEST_F(ClientSqlXmlTest, XmlSyntaxIsRefusedAndLookalikeNamesRun) {
  for (const char* code : {"X1", "X2"}) ASSERT_EQ(Save(code), "Y");
  const char* const lookalikes[] = {
      "select DistCode, DistName, Memo AS xml from DistrictCode",
      "WITH xmlrows (DistCode, DistName) AS (select DistCode, DistName from DistrictCode) SELECT * FROM xmlrows",
  };
  for (const char* sql : lookalikes) {
    SCOPED_TRACE(sql);
    const CMessageRecord reply = Execute(sql);
    EXPECT_EQ(reply.dest, "Y") << reply.reject;
    EXPECT_EQ(SelectCount(sql), "2");
  }
  // Without the refusal PostgreSQL's XML parser reads the text: the second fails there.
  const char* const xml[] = {"SELECT '<r/>' IS DOCUMENT", "SELECT '<r' IS DOCUMENT",
                             "select 1 from DistrictCode where '<r/>' is not /* c */ document"};
  for (const char* sql : xml) {
    SCOPED_TRACE(sql);
    const CMessageRecord reply = Execute(sql);
    EXPECT_EQ(reply.msgcode, "E2");
    EXPECT_EQ(reply.dest, "N");
    EXPECT_NE(reply.reject.find("XML"), std::string::npos) << reply.reject;
    EXPECT_NE(reply.reject.find("refused"), std::string::npos) << reply.reject;
    EXPECT_EQ(SelectCount(sql), "0");
  }
  // The connection serves on: a save and a statement that reads it.
  EXPECT_EQ(Save("X3"), "Y");
  EXPECT_EQ(SelectCount("select DistCode AS xml from DistrictCode"), "3");
}

}  // namespace
