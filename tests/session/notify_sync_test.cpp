/*
 * Checks which sessions are told of a changed row, and the query text a sync builds to fetch rows
 * changed since a date. Session and DistrictChange build the two inputs, which the notify tests
 * hand to WantsNotification with an account set and a web flag. The sync tests compare whole
 * strings, so one blank more or less in a statement fails them.
 */
#include <gtest/gtest.h>

#include "platform/text.h"
#include "session/notify.h"
#include "net/session_context.h"
#include "session/sync.h"
#include "tables/partners/DistrictCode.h"
#include "tables/system/SortBy.h"

namespace {

SessionContext Session(const std::string& comp, const std::string& right = "user") {
  SessionContext s;
  // Fixed at 1, so a case gets a mismatch through the account_set it passes, 2 or 0.
  s.accountSet = 1;
  s.userId = "u1";
  s.compCode = comp;
  s.depCode = "D1";
  s.userRight = right;
  return s;
}

CMessageRecord DistrictChange(const std::string& comp) {
  CDistrictCodeRecord r;
  r.DistCode = "01";
  r.CompCode = comp;
  CMessageRecord m;
  r.ToText(m);
  // Set after ToText, so these values stand whatever ToText wrote to the message.
  m.msgtype = "10";
  m.msgcode = "TS";
  return m;
}

// The account set must match first, even for the top level. Then the row's company must equal the
// session's byte for byte, or be the shared "000" with the web flag off, unless the session has
// the top level.
TEST(Notify, MasterRule) {
  const std::string top = plat::Utf8ToGbk("一级");
  struct Case {
    const char* name;
    SessionContext session;
    std::string row_comp;
    int account_set;
    bool web_flag;
    int expected;
  } cases[] = {
      {"own_company", Session("001"), "001", 1, false, 1},
      {"other_company", Session("001"), "002", 1, false, 0},
      {"shared_row", Session("001"), "000", 1, false, 1},
      {"shared_row_web", Session("001"), "000", 1, true, 0},
      {"shared_session_web", Session("000"), "000", 1, true, 1},
      {"top_level_any_company", Session("001", top), "002", 1, true, 1},
      {"other_account_set", Session("001", top), "001", 2, false, 0},
      {"account_set_zero", Session("001", top), "001", 0, false, 0},
      {"case_differs", Session("abc"), "ABC", 1, false, 0},
      {"trailing_blank", Session("001"), "001 ", 1, false, 0},
      {"empty_row_company", Session("001"), "", 1, false, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WantsNotification(c.session, DistrictChange(c.row_comp), c.account_set, c.web_flag),
              c.expected)
        << c.name;
  }
  SessionContext no_session;
  EXPECT_EQ(WantsNotification(no_session, DistrictChange("001"), 0, false), 0);
}

TEST(Notify, TablesOutsideTheSetReachNobody) {
  CSortByRecord r;
  CMessageRecord m;
  r.ToText(m);
  m.msgtype = "SB";
  // Top level and a matching account set, so only the message type can make this 0.
  EXPECT_EQ(WantsNotification(Session("001", plat::Utf8ToGbk("一级")), m, 1, false), 0);
  EXPECT_FALSE(IsOaNotifyCode(m));
  m.msgtype = "149";
  EXPECT_TRUE(IsOaNotifyCode(m));
  EXPECT_FALSE(IsMasterNotifyCode(m));
}

// Under eight characters gives "0", which puts no date condition in the statement. Otherwise the
// first eight are kept, digits or not, and the time becomes midnight: 17:45:00 goes back to
// 00:00:00, so that day's earlier changes are fetched too.
TEST(Sync, SinceDates) {
  struct Case {
    std::string date, since;
  } cases[] = {{"0", "0"},
               {"", "0"},
               {"2026010", "0"},
               {"20260105", "20260105-00:00:00"},
               {"20260105-17:45:00", "20260105-00:00:00"},
               {"2026\"105", "2026\"105-00:00:00"}};
  for (const Case& c : cases) EXPECT_EQ(SinceDate(c.date), c.since) << c.date;
}

TEST(Sync, StatementsKeepTheirBlanksAndQuoteValues) {
  EXPECT_EQ(SyncTableStatement("DistrictCode", "0"), "select * from DistrictCode  where 1 ");
  EXPECT_EQ(SyncTableStatement("DistrictCode", "20260105-00:00:00"),
            "select * from DistrictCode  where 1  and updatetime > \"20260105-00:00:00\" ");
  // A quote inside a value is doubled, so a"b stays one SQL string.
  EXPECT_EQ(SyncTableStatement("T", "a\"b"), "select * from T  where 1  and updatetime > \"a\"\"b\" ");
  SessionContext s = Session("0\"1");
  EXPECT_EQ(SyncOAEventsStatement(s, "0"),
            "select * from OAEvents  where (  ( ReceiverCompCode = \"0\"\"1\") or  ( ReceiverDepCode = "
            "\"D1\") or  ( ReceiverID = \"u1\") ) ");
  // A department under two bytes (a user without one has the stored blank) is no one's.
  s.depCode = " ";
  EXPECT_EQ(SyncOAEventsStatement(s, "0"),
            "select * from OAEvents  where (  ( ReceiverCompCode = \"0\"\"1\") or  ( ReceiverID = \"u1\") ) ");
}

}  // namespace
