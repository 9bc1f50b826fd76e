// The real server binary on loopback with rows whose log texts have no length limit: a
// read or cursor answer that would carry a row too long for one frame is answered "N"
// with a one-line reason instead of being dropped on its way, on an SQLite account set and
// on PostgreSQL through ODBC. Office rows keep the sender that the client wrote.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/db/db.h"
#include "tables/collaboration/OADiscussions.h"
#include "tables/record.h"
#include "tables/registry.h"
#include "tables/system/SortBy.h"
#include "tests/support/e2e_helpers.h"

namespace {

using plat::db::Value;
using testdb::Kind;
using testsupport::AdminLogin;
using testsupport::RecordMessage;
using testsupport::SessionClient;

CMessageRecord Parameters(const std::string& src, const std::string& key1, const std::string& key2,
                          const std::string& content1) {
  CSortByRecord p;
  p.key1 = key1;
  p.key2 = key2;
  p.content1 = content1;
  return RecordMessage(p, "SB", "S1", src);
}

// A text far beyond one frame, with the line breaks and quotes a log holds.
std::string LongLog() {
  std::string log;
  while (log.size() < 50000) log += "line 'one' \"two\"\r\n";
  return log;
}

struct LogTable {
  const char* table;
  const char* key;
  const char* log;
};
const LogTable kLogTables[] = {
    {"CRMContacts", "IDKey", "ContLog"},
    {"OAEverythings", "IDKey", "EveryLog"},
    {"OAInfoShare", "InfoShareCode", "Memo"},
};

class OversizedAnswers : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    std::string why;
    if (!server_.Prepare(GetParam(), &why)) GTEST_SKIP() << why;
    ASSERT_TRUE(server_.Start()) << server_.server().Output();
    ASSERT_TRUE(admin_.Connect(server_.port()));
    ASSERT_EQ(admin_.Login(AdminLogin()).substr(0, 2), "Y:");
    // Longer than any request may be, so written to the account set directly.
    auto db = server_.Direct();
    for (const LogTable& t : kLogTables) {
      const std::string sql = std::string("INSERT INTO ") + t.table + " (" + t.key + ", " + t.log +
                              ", updatetime) VALUES (?, ?, ?)";
      db->ExecuteBound(sql, {Value::Text("big"), Value::Text(LongLog()), Value::Text("20260101-00:00:00")});
      db->ExecuteBound(sql, {Value::Text("small"), Value::Text("short"), Value::Text("20260101-00:00:00")});
    }
  }

  CMessageRecord ReadRequest(const LogTable& t, const std::string& key) {
    std::unique_ptr<CTableRecord> r = FindTableDesc(t.table)->make();
    r->SetValue(r->desc().FindColumn(t.key), Value::Text(key));
    CMessageRecord m = RecordMessage(*r, FindTableByName(t.table)->code, "R1");
    m.logtime = "LT";
    return m;
  }

  testsupport::EngineServer server_;
  SessionClient admin_;
};

void ExpectRefused(const CMessageRecord& reply) {
  EXPECT_EQ(reply.dest, "N");
  EXPECT_EQ(reply.logtime, "LT");
  EXPECT_NE(reply.reject, " ");
  EXPECT_EQ(reply.reject.find_first_of("\r\n\x08"), std::string::npos) << reply.reject;
  EXPECT_TRUE(reply.socketmsg.empty());
}

TEST_P(OversizedAnswers, ReadsOfARowTooLongForOneFrameAreAnsweredN) {
  for (const LogTable& t : kLogTables) {
    SCOPED_TRACE(t.table);
    CMessageRecord reply;
    ASSERT_TRUE(admin_.Request(ReadRequest(t, "big"), reply));
    EXPECT_EQ(reply.msgtype, "WT2");
    EXPECT_EQ(reply.msgcode, "R2");
    ExpectRefused(reply);
    // The connection goes on: the next read is answered with its row.
    ASSERT_TRUE(admin_.Request(ReadRequest(t, "small"), reply));
    EXPECT_EQ(reply.dest, "Y");
    std::unique_ptr<CTableRecord> row = FindTableDesc(t.table)->make();
    row->FromText(reply);
    EXPECT_EQ(row->GetValue(row->desc().FindColumn(t.log)).AsText(), "short");
  }
  // An enciphered request is refused in an enciphered answer.
  CMessageRecord request = ReadRequest(kLogTables[0], "big");
  request.size = -100;
  ASSERT_TRUE(admin_.SendMessage(request, 'E'));
  testsupport::Frame frame;
  do {
    ASSERT_TRUE(admin_.ReceiveFrame(frame));
    if (frame.payload == "RequestReturn") admin_.SendFrame('S', "AnswerReturn");
  } while (frame.payload == "RequestReturn");
  EXPECT_EQ(frame.letter, 'E');
  CMessageRecord reply;
  reply.FromWireText(frame.payload.substr(0, frame.payload.find_last_not_of('\x08') + 1));
  ExpectRefused(reply);
  EXPECT_TRUE(server_.server().WaitForOutput("refused")) << server_.server().Output();
}

TEST_P(OversizedAnswers, CursorMovesOntoARowTooLongForOneFrameAreAnsweredN) {
  ASSERT_TRUE(admin_.SendMessage(
      Parameters("Select", "OAEverythings", "select * from OAEverythings order by IDKey", "4"), 'X'));
  auto cursor = [&](const std::string& src, int number) {
    CMessageRecord rq = Parameters(src, "", "", std::to_string(number));
    rq.logtime = "LT";
    CMessageRecord reply;
    EXPECT_TRUE(admin_.Request(rq, reply)) << src;
    EXPECT_EQ(reply.msgcode, "S2");
    EXPECT_EQ(reply.logid, 4);
    return reply;
  };
  EXPECT_EQ(cursor("Count", 4).dest, "2");
  ExpectRefused(cursor("First", 4));
  // The cursor stands on the long row; the next move passes it.
  CMessageRecord next = cursor("Next", 10004);
  ASSERT_EQ(next.dest, "Y");
  EXPECT_EQ(next.msgtype, "126");
  std::unique_ptr<CTableRecord> row = FindTableDesc("OAEverythings")->make();
  row->FromText(next);
  EXPECT_EQ(row->GetValue(0).AsText(), "small");
  ExpectRefused(cursor("Prev", 10004));
}

// The sender of a saved office row is data: only the instant-message relay checks one.
TEST_P(OversizedAnswers, OfficeRowsKeepTheSenderTheClientWrote) {
  COADiscussionsRecord m;
  m.IDKey = "m1";
  m.DiscussCode = "d1";
  m.MessageContent = "hello";
  m.SenderID = "someone-else";
  m.MessageDepCode = "nobody";
  CMessageRecord reply;
  ASSERT_TRUE(admin_.Request(RecordMessage(m, "150", "W1"), reply));
  EXPECT_EQ(reply.dest, "Y") << reply.reject;
  COADiscussionsRecord key;
  key.IDKey = "m1";
  ASSERT_TRUE(admin_.Request(RecordMessage(key, "150", "R1"), reply));
  ASSERT_EQ(reply.dest, "Y");
  COADiscussionsRecord back;
  back.FromText(reply);
  EXPECT_EQ(back.SenderID, "someone-else");
}

INSTANTIATE_TEST_SUITE_P(Engines, OversizedAnswers, ::testing::ValuesIn(testdb::Engines(testdb::Kind::Sqlite)),
                         [](const ::testing::TestParamInfo<Kind>& i) { return testdb::KindName(i.param); });

}  // namespace
