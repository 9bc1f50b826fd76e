// Every described system table saved, read and deleted over the wire on an SQLite
// account set, the alternate-key reads, and a Report2 save that carries a command.
#include <gtest/gtest.h>

#include "tables/record.h"
#include "tables/registry.h"
#include "tables/system/Report2.h"
#include "tests/support/e2e_helpers.h"

namespace {

using testsupport::AdminLogin;
using testsupport::RecordMessage;
using testsupport::ServerProcess;
using testsupport::SessionClient;



// A record of the table with a value in every column but updatetime.
std::unique_ptr<CTableRecord> Filled(const TableDesc& desc) {
  std::unique_ptr<CTableRecord> r = desc.make();
  for (size_t i = 0; i < desc.columns.size(); ++i) {
    const ColumnDesc& c = desc.columns[i];
    const int n = static_cast<int>(i);
    if (c.upper == "UPDATETIME") continue;
    switch (c.type) {
      case ColType::Text:
        r->SetValue(n, plat::db::Value::Text((n < desc.key_count ? "k'" : "v") + std::to_string(n)));
        break;
      case ColType::Long: r->SetValue(n, plat::db::Value::Long(-1000 * n - 7)); break;
      case ColType::Double: r->SetValue(n, plat::db::Value::Double(n + 0.125)); break;
      case ColType::Bool: r->SetValue(n, plat::db::Value::Bool(true)); break;
    }
  }
  return r;
}

class SystemTablesOverTheWire : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start()) << server_.Output();
    ASSERT_TRUE(client_.Connect(server_.port()));
    ASSERT_EQ(client_.Login(AdminLogin()).substr(0, 2), "Y:");
  }

  CMessageRecord Ask(const CMessageRecord& request) { return testsupport::Ask(client_, request); }

  ServerProcess server_;
  SessionClient client_;
};

TEST_F(SystemTablesOverTheWire, EveryTableSavedReadAndDeleted) {
  int walked = 0;
  for (const TableEntry& e : AllTables()) {
    if (e.subsystem != 6 || e.desc() == nullptr) continue;
    const std::string code = e.code;
    if (code == "AD") continue;  // the login exchange: never reaches the dispatcher
    SCOPED_TRACE(e.name);
    ++walked;
    const TableDesc& desc = *e.desc();
    std::unique_ptr<CTableRecord> row = Filled(desc);
    const int content = desc.FindColumn("content");
    if (code == "GC") row->SetValue(content, plat::db::Value::Text("000041"));

    CMessageRecord reply = Ask(RecordMessage(*row, code, "W1"));
    EXPECT_EQ(reply.msgtype, code);
    EXPECT_EQ(reply.msgcode, "W2");
    ASSERT_EQ(reply.dest, "Y") << reply.reject;

    std::unique_ptr<CTableRecord> key = desc.make();
    for (int i = 0; i < desc.key_count; ++i) key->SetValue(i, row->GetValue(i));
    reply = Ask(RecordMessage(*key, code, "R1", "Read"));
    EXPECT_EQ(reply.msgcode, "R2");
    EXPECT_EQ(reply.dest, "Y");
    std::unique_ptr<CTableRecord> got = desc.make();
    got->FromText(reply);
    if (code == "GC") {
      // A read of a counter is the next-number service.
      EXPECT_EQ(reply.msgtype, "GC");
      EXPECT_EQ(got->ColumnText(content), "000042");
    } else {
      EXPECT_EQ(reply.msgtype, "WT2");
      const bool entdate_answer = code == "PC" || code == "FC";
      EXPECT_EQ(reply.entdate == "Y", entdate_answer) << reply.entdate;
      for (size_t i = 0; i < desc.columns.size(); ++i) {
        const std::string column = desc.columns[i].upper;
        if (column == "UPDATETIME") {
          EXPECT_EQ(got->ColumnText(static_cast<int>(i)).size(), 17u);
        } else if (column == "USERPASSWORD") {
          EXPECT_EQ(got->ColumnText(static_cast<int>(i)), "");  // never sent
        } else {
          EXPECT_EQ(got->ColumnText(static_cast<int>(i)), row->ColumnText(static_cast<int>(i))) << column;
        }
      }
    }
    if (e.read_by_alt_key) {
      std::unique_ptr<CTableRecord> alt = desc.make();
      for (int i : desc.alt_key) alt->SetValue(i, row->GetValue(i));
      reply = Ask(RecordMessage(*alt, code, "R1", "ReadS"));
      EXPECT_EQ(reply.dest, "Y");
      got = desc.make();
      got->FromText(reply);
      EXPECT_EQ(got->ColumnText(0), row->ColumnText(0));
    }

    reply = Ask(RecordMessage(*key, code, "D3"));
    EXPECT_EQ(reply.msgcode, "D4");
    EXPECT_EQ(reply.dest, "Y") << reply.reject;
    reply = Ask(RecordMessage(*key, code, "D3"));
    EXPECT_EQ(reply.dest, "Y");  // nothing left: still done
    reply = Ask(RecordMessage(*key, code, "R1"));
    if (code == "GC") {
      got = desc.make();
      got->FromText(reply);
      EXPECT_EQ(got->ColumnText(content), "000001");
    } else {
      EXPECT_EQ(reply.dest, "N");
      EXPECT_EQ(reply.entdate, code == "PC" || code == "FC" ? "N" : " ");
    }
  }
  EXPECT_EQ(walked, 9);
}

TEST_F(SystemTablesOverTheWire, Report2SaveCarryingACommand) {
  CReport2Record target;
  target.idkey = "row1";
  target.type = "t";
  target.dd3 = 2.5;
  ASSERT_EQ(Ask(RecordMessage(target, "RB", "W1")).dest, "Y");
  target.idkey = "row2";
  target.dd3 = 0.25;
  ASSERT_EQ(Ask(RecordMessage(target, "RB", "W1")).dest, "Y");

  struct Case {
    const char* name;
    std::string text1;
    std::string rexmit;
    std::string dest;
    std::string reject;
    bool stored;
  } cases[] = {
      {"sum_answers_in_reject", "sum", " ", "N", "2.7500", false},
      {"sum_skipped_by_rexmit_zero", "sum", "0", "Y", " ", true},
      {"capital_sum_is_a_row", "Sum", " ", "Y", " ", true},
      {"command_runs_then_row_stored", "BookingBack", " ", "Y", " ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CReport2Record command;
    command.idkey = std::string("cmd_") + c.name;
    command.text1 = c.text1;
    command.text2 = "Report2";
    command.text3 = "dd3";
    command.text4 = "type";
    command.text5 = "t";
    CMessageRecord request = RecordMessage(command, "RB", "W1");
    request.rexmit = c.rexmit;
    CMessageRecord reply = Ask(request);
    EXPECT_EQ(reply.msgcode, "W2");
    EXPECT_EQ(reply.dest, c.dest);
    EXPECT_EQ(reply.reject, c.reject);
    CReport2Record key;
    key.idkey = command.idkey;
    EXPECT_EQ(Ask(RecordMessage(key, "RB", "R1")).dest, c.stored ? "Y" : "N");
  }
}

}  // namespace
