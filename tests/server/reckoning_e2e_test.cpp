// Period-end commands over the wire on an SQLite account set: a command that runs lets
// its Report2 row be stored, one refused for its period is answered N with the reason,
// and one that fails part way is answered N with the books as they were.
#include <gtest/gtest.h>

#include <string>

#include "tables/accounting/ACSum.h"
#include "tables/accounting/ACVoucher.h"
#include "tables/system/Report2.h"
#include "tests/support/e2e_helpers.h"

namespace {

using testsupport::AdminLogin;
using testsupport::RecordMessage;
using testsupport::ServerProcess;
using testsupport::SessionClient;


class ReckoningOverTheWire : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start()) << server_.Output();
    ASSERT_TRUE(client_.Connect(server_.port()));
    ASSERT_EQ(client_.Login(AdminLogin()).substr(0, 2), "Y:");
  }

  CMessageRecord Ask(const CMessageRecord& request) { return testsupport::Ask(client_, request); }

  CMessageRecord Command(const std::string& idkey, const std::string& text1, const std::string& text2,
                         const std::string& text3, const std::string& text4, const std::string& text5 = "") {
    return Ask(testsupport::PeriodCommand(idkey, text1, text2, text3, text4, text5));
  }

  bool Stored(const std::string& idkey) {
    CReport2Record key;
    key.idkey = idkey;
    return Ask(RecordMessage(key, "RB", "R1")).dest == "Y";
  }

  void Voucher(const std::string& code, const std::string& company) {
    CACVoucherRecord v;
    v.ACVCode = code;
    v.CompCode = company;
    v.Year = "2026";
    v.Period = "06";
    ASSERT_EQ(Ask(RecordMessage(v, "97", "W1")).dest, "Y") << code;
  }

  bool VoucherThere(const std::string& code) {
    CACVoucherRecord key;
    key.ACVCode = code;
    return Ask(RecordMessage(key, "97", "R1")).dest == "Y";
  }

  ServerProcess server_;
  SessionClient client_;
};

TEST_F(ReckoningOverTheWire, RunsRefusesAndTakesBackAFailure) {
  CACSumRecord row;
  row.Year = "2026";
  row.AccountCode = "1001";
  row.CompCode = "001";
  row.Dr3 = 50;
  row.Cr3 = 30;
  ASSERT_EQ(Ask(RecordMessage(row, "102", "W1")).dest, "Y");

  CMessageRecord reply = Command("close", "reckoning_N", "2026", "3", "4", "001");
  EXPECT_EQ(reply.dest, "Y");
  EXPECT_TRUE(Stored("close"));

  reply = Command("refused", "reckoning_N", "2026", "3", "14", "001");
  EXPECT_EQ(reply.dest, "N");
  EXPECT_EQ(reply.reject, "reckoning_N: next period 14 lies outside 0 to 13");
  EXPECT_FALSE(Stored("refused"));

  CACSumRecord key;
  key.Year = "2026";
  key.AccountCode = "1001";
  key.CompCode = "001";
  reply = Ask(RecordMessage(key, "102", "R1"));
  ASSERT_EQ(reply.dest, "Y");
  CACSumRecord stored;
  stored.FromText(reply);
  EXPECT_EQ(stored.DrSum, 50);  // closed once
  EXPECT_EQ(stored.CrBegin4, 0);
  EXPECT_EQ(stored.DrBegin4, 20);

  // The second voucher's new code is another company's: the first keeps its old code.
  Voucher("202606000004", "001");
  Voucher("202606000008", "001");
  Voucher("202606000002", "002");
  reply = Command("renumber", "ReorderACVCode", "2026", "06", "001");
  EXPECT_EQ(reply.dest, "N");
  EXPECT_NE(reply.reject, " ");
  EXPECT_FALSE(Stored("renumber"));
  EXPECT_TRUE(VoucherThere("202606000004"));
  EXPECT_TRUE(VoucherThere("202606000008"));
  EXPECT_FALSE(VoucherThere("202606000001"));
}

}  // namespace
