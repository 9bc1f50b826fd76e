#include "session/result_slots.h"

#include <gtest/gtest.h>

#include <thread>

#include "message/text_utils.h"
#include "platform/db/db.h"
#include "tests/support/gateway_fixture.h"
#include "tables/partners/DistrictCode.h"
#include "tables/system/SortBy.h"

namespace {

// A cursor request whose parameter record carries `content1`.
CMessageRecord Request(const std::string& content1) {
  CSortByRecord p;
  p.content1 = content1;
  CMessageRecord m;
  p.ToText(m);
  return m;
}

// Fills a slot with `n` DistrictCode rows named "R1".."Rn".
void Fill(CResultSlots& slots, int slot, int n) {
  for (int i = 1; i <= n; ++i) {
    slots.AppendQueryRowOdbc(",DISTCODE-000,", {"R" + std::to_string(i)}, "DistrictCode",
                             std::to_string(slot));
  }
}

std::string RowOf(const CMessageRecord& reply) {
  CDistrictCodeRecord r;
  r.FromText(reply);
  return r.DistCode;
}

struct Step {
  const char* src;
  int number;
  const char* dest;
  const char* row;  // "" when no row is returned
};

void Walk(CResultSlots& slots, const std::vector<Step>& steps) {
  for (const Step& s : steps) {
    CMessageRecord reply;
    ASSERT_TRUE(slots.RunCursorOperation(s.src, Request(std::to_string(s.number)), reply)) << s.src;
    EXPECT_EQ(reply.msgcode, "S2");
    EXPECT_EQ(reply.dest, s.dest) << s.src << " " << s.number;
    EXPECT_EQ(reply.logid, s.number >= 10000 ? s.number % 10000 : s.number);
    if (std::string(s.row).empty()) {
      EXPECT_TRUE(reply.socketmsg.empty()) << s.src;
    } else {
      EXPECT_EQ(RowOf(reply), s.row) << s.src << " " << s.number;
    }
  }
}

TEST(Cursors, NextThroughThreeRows) {
  CResultSlots slots;
  Fill(slots, 4, 3);
  Walk(slots, {{"Count", 4, "3", ""},
               {"Next", 10004, "Y", "R1"},
               {"Next", 10004, "Y", "R2"},
               {"IsEOF", 4, "N", ""},
               {"Next", 10004, "Y", "R3"},
               {"IsEOF", 4, "Y", ""},
               {"Next", 10004, "N", ""},
               {"Next", 4, "N", ""}});  // below 10,000: no step
}

TEST(Cursors, MovesAndFixedPositions) {
  CResultSlots slots;
  Fill(slots, 9, 3);
  Walk(slots, {{"Next", 20009, "Y", "R2"},
               {"MoveNext", 10009, "N", ""},  // 3 is not below 3
               {"Next", 10009, "Y", "R3"},
               {"MovePrev", 30009, "Y", ""},  // to position 0
               {"Current", 9, "N", ""},
               {"IsBOF", 9, "Y", ""},
               {"First", 9, "Y", "R1"},
               {"IsBOF", 9, "Y", ""},
               {"Last", 9, "Y", "R3"},
               {"Prev", 9, "Y", "R3"},  // plain slot number: step 0, no move
               {"Prev", 0, "N", ""},
               {"Prev", 10009, "Y", "R2"},
               {"Current", 9, "Y", "R2"},
               {"MovePrev", 10009, "Y", ""},
               {"MovePrev", 20009, "N", ""}});
  EXPECT_EQ(slots.Position(9), 1);
}

TEST(Cursors, EmptyAndUnknownSlots) {
  CResultSlots slots;
  Walk(slots, {{"First", 5, "N", ""},
               {"Last", 5, "N", ""},
               {"IsEOF", 5, "Y", ""},
               {"IsBOF", 5, "Y", ""},
               {"Count", 5, "0", ""},
               {"Count", -3, "0", ""},
               {"Next", -5, "N", ""}});
}

TEST(Cursors, ReplyCodesOfRowOperations) {
  CResultSlots slots;
  Fill(slots, 1, 2);
  CMessageRecord next;
  slots.CursorNext(Request("10001"), next);
  EXPECT_EQ(next.msgtype, "10");
  CMessageRecord first;
  slots.CursorFirst(Request("1"), first);
  EXPECT_EQ(first.msgtype, " ");
  CMessageRecord none;
  slots.CursorNext(Request("30001"), none);
  EXPECT_EQ(none.dest, "N");
  EXPECT_EQ(none.msgtype, "10");  // "Next" carries the code also with "N"
}

TEST(QueryRows, NamesMatchExactlyAndSlotsStack) {
  CResultSlots slots;
  slots.AppendQueryRowOdbc(",DISTCODE-000,", {"A"}, "districtcode", "3");
  slots.AppendQueryRowOdbc(",DISTCODE-000,", {"A"}, " DistrictCode", "3");
  EXPECT_EQ(slots.RowCount(3), 0);
  EXPECT_EQ(slots.TableCode(3), "");
  slots.AppendQueryRowOdbc(",DISTCODE-000,", {"A"}, "DistrictCode", "3");
  slots.AppendQueryRowOdbc(",KEY1-000,", {"A"}, "SortBy", "3");
  EXPECT_EQ(slots.RowCount(3), 2);
  EXPECT_EQ(slots.TableCode(3), "SB");
  CMessageRecord first;
  slots.CursorFirst(Request("3"), first);
  EXPECT_EQ(first.entdate, " ");
  EXPECT_EQ(first.socketmsg.substr(0, 2), "A\x08");
}

std::vector<CMessageRecord> Bulk(CResultSlots& slots, const std::string& params) {
  std::vector<CMessageRecord> out;
  slots.BulkSend(Request(params), {}, [&](int32_t size, std::shared_ptr<const std::string> wire,
                                      std::shared_ptr<const std::string> tail, size_t tail_at) {
    CMessageRecord m;
    m.FromWireText(*wire + (tail ? tail->substr(tail_at) : std::string()));
    EXPECT_EQ(m.size, size);
    out.push_back(m);
  });
  return out;
}

std::string Trace(const std::vector<CMessageRecord>& ms) {
  std::string t;
  for (const CMessageRecord& m : ms) {
    if (!t.empty()) t += " ";
    if (m.msgtype == "SB") {
      t += "SB:" + m.sendto + ":" + m.recvfrom;
    } else if (m.msgtype == "BS" || m.msgtype == "BE") {
      t += m.msgtype;
    } else {
      t += RowOf(m) + "@" + std::to_string(m.logid);
    }
  }
  return t;
}

TEST(BulkSend, PassCountsAndDirections) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> fill;  // slot, rows
    const char* before;                     // a cursor operation run first, or ""
    std::string params;
    std::string trace;
  } cases[] = {
      {"three_of_five", {{7, 5}}, "", "3,1,7", "BS SB:begin:0 R1@7 R2@7 R3@7 SB:end:3 BE"},
      {"all_five", {{7, 5}}, "", "10,1,7", "BS SB:begin:0 R1@7 R2@7 R3@7 R4@7 R5@7 SB:end:5 BE"},
      {"backwards_from_last", {{7, 5}}, "Last", "10,2,7", "BS SB:begin:0 R4@7 R3@7 R2@7 R1@7 SB:end:4 BE"},
      {"no_slots", {{7, 5}}, "", "4,1", "BS SB:begin:0 SB:end:4 BE"},
      {"direction_five", {{7, 5}}, "", "3,5,7", "BS SB:begin:0 SB:end:0 BE"},
      {"no_passes", {{7, 5}}, "", "0,1,7", "BS SB:begin:0 SB:end:0 BE"},
      {"short_then_long", {{1, 2}, {2, 4}}, "", "10,1,1,2",
       "BS SB:begin:0 R1@1 R1@2 R2@1 R2@2 R3@2 R4@2 SB:end:4 BE"},
      {"long_then_short", {{1, 2}, {2, 4}}, "", "10,1,2,1",
       "BS SB:begin:0 R1@2 R1@1 R2@2 R2@1 R3@2 SB:end:2 BE"},
  };
  for (const Case& c : cases) {
    CResultSlots slots;
    for (auto [slot, rows] : c.fill) Fill(slots, slot, rows);
    if (std::string(c.before) == "Last") {
      CMessageRecord r;
      slots.CursorLast(Request("7"), r);
    }
    EXPECT_EQ(Trace(Bulk(slots, c.params)), c.trace) << c.name;
  }
}

TEST(BulkSend, StreamedRowsMoveTheCursor) {
  CResultSlots slots;
  Fill(slots, 7, 5);
  Bulk(slots, "3,1,7");
  CMessageRecord next;
  slots.CursorNext(Request("10007"), next);
  EXPECT_EQ(RowOf(next), "R4");
  std::vector<CMessageRecord> ms = Bulk(slots, "1,1,7");
  ASSERT_EQ(ms.size(), 5u);
  EXPECT_EQ(ms[2].msgcode, "RRR");
  EXPECT_EQ(ms[2].msgtype, "10");
  EXPECT_EQ(ms[2].dest, "Y");
  EXPECT_EQ(ms[4].recvfrom, "1");  // "BE" keeps the count of the end message
  EXPECT_EQ(ms[4].sendto, " ");
}

TEST(BulkSend, LimitsAreRefused) {
  CResultSlots slots;
  std::string many = "1,1";
  for (int i = 0; i < 31; ++i) many += "," + std::to_string(i);
  EXPECT_THROW(Bulk(slots, many), std::invalid_argument);
  EXPECT_THROW(Bulk(slots, "1,1,10000"), std::invalid_argument);
}

// The messages of a bulk send carry the slots' rows without a copy: the rows stay, and
// stay counted, until the last message that carries one of them has gone, also once the
// slots themselves are gone.
TEST(BulkSend, MessagesCarryTheRowsOfTheSlotsWithoutACopy) {
  const int64_t before = CResultSlots::TotalBytes();
  auto slots = std::make_unique<CResultSlots>();
  Fill(*slots, 7, 5);
  const int64_t held = CResultSlots::TotalBytes() - before;
  std::vector<std::shared_ptr<const std::string>> tails;
  slots->BulkSend(Request("10,1,7"), {}, [&](int32_t, std::shared_ptr<const std::string> wire,
                                         std::shared_ptr<const std::string> tail, size_t tail_at) {
    EXPECT_EQ(wire->back(), '\n');  // the header alone
    if (tail) {
      EXPECT_EQ((*tail)[tail_at - 1], '\n');
      tails.push_back(std::move(tail));
    }
  });
  // The five rows, and the end messages the last of them.
  ASSERT_EQ(tails.size(), 7u);
  slots.reset();
  EXPECT_EQ(CResultSlots::TotalBytes() - before, held);
  tails.clear();
  EXPECT_EQ(CResultSlots::TotalBytes(), before);
}

// What each message of a bulk send takes of its own counts in the total until it has gone;
// the passes stop before a row whose message would pass the bound, the cursor on the last
// row sent and the end messages as after it.
TEST(BulkSend, MessagesCountUntilGoneAndStopAtTheTotalsBound) {
  CResultSlots slots;
  Fill(slots, 7, 5);
  const int64_t before = CResultSlots::TotalBytes();
  std::vector<std::shared_ptr<const std::string>> held;
  std::vector<int64_t> counted;  // the total as each message was queued
  auto keep = [&](int32_t, std::shared_ptr<const std::string> wire, std::shared_ptr<const std::string>, size_t) {
    held.push_back(std::move(wire));
    counted.push_back(CResultSlots::TotalBytes());
  };
  EXPECT_EQ(slots.BulkSend(Request("10,1,7"), {}, keep), "");
  ASSERT_EQ(held.size(), 9u);
  EXPECT_GT(counted[0], before);
  held.erase(held.begin() + 1, held.end());
  EXPECT_EQ(CResultSlots::TotalBytes(), counted[0]);
  held.clear();
  EXPECT_EQ(CResultSlots::TotalBytes(), before);

  // Back before the first row; the third row's message (the fifth) finds half its room.
  CMessageRecord r;
  slots.CursorFirst(Request("7"), r);
  slots.CursorMovePrev(Request("10007"), r);
  const int64_t room = counted[3] + (counted[4] - counted[3]) / 2;
  std::vector<CMessageRecord> sent;
  const std::string note = slots.BulkSend(Request("10,1,7"), CResultSlots::Bounds{0, room, 0},
                                          [&](int32_t, std::shared_ptr<const std::string> wire,
                                              std::shared_ptr<const std::string> tail, size_t tail_at) {
                                            CMessageRecord m;
                                            m.FromWireText(*wire + (tail ? tail->substr(tail_at) : std::string()));
                                            sent.push_back(m);
                                            held.push_back(std::move(wire));  // not sent yet
                                          });
  EXPECT_NE(note.find("TotalResultMemoryLimit"), std::string::npos) << note;
  EXPECT_EQ(Trace(sent), "BS SB:begin:0 R1@7 R2@7 SB:end:2 BE");
  EXPECT_EQ(sent[4].socketmsg, sent[3].socketmsg);  // the end carries the last row sent
  EXPECT_EQ(slots.Position(7), 2);
  held.clear();
  EXPECT_EQ(CResultSlots::TotalBytes(), before);
}

// A cursor answer whose row no frame could carry leaves the row in its slot: its length is
// told, and the answer holds its header alone.
TEST(Cursors, ARowNoFrameHoldsIsNotCopiedIntoTheAnswer) {
  CResultSlots slots;
  slots.AppendQueryRowOdbc(",DISTCODE-000,DISTNAME-001,", {"A", std::string(50000, 'n')}, "DistrictCode", "3");
  slots.AppendQueryRowOdbc(",DISTCODE-000,", {"B"}, "DistrictCode", "3");
  CMessageRecord first;
  ASSERT_TRUE(slots.RunCursorOperation("First", Request("3"), first));
  EXPECT_EQ(first.dest, "Y");
  EXPECT_TRUE(first.socketmsg.empty());
  EXPECT_GT(slots.BodyLeftOut(), 50000u);
  CMessageRecord next;
  ASSERT_TRUE(slots.RunCursorOperation("Next", Request("10003"), next));
  EXPECT_EQ(slots.BodyLeftOut(), 0u);
  EXPECT_EQ(RowOf(next), "B");
  // A bulk send carries it whole, as before: the reply queue drops it.
  std::vector<CMessageRecord> sent = Bulk(slots, "10,2,3");
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_GT(sent[2].socketmsg.size(), 50000u);
  EXPECT_EQ(RowOf(sent[2]), "A");
  // The end messages carry the last row's text, as they always did.
  EXPECT_EQ(sent[3].sendto, "end");
  EXPECT_EQ(sent[3].socketmsg, sent[2].socketmsg);
}

// What slots hold is counted once in the total of all connections however many copies
// (the saved states of reruns) share it, and given back when the last copy goes, on
// whichever thread that is.
TEST(SlotBytes, CopiesShareTheirRowsAndTheLastGivesThemBack) {
  const int64_t before = CResultSlots::TotalBytes();
  auto slots = std::make_unique<CResultSlots>();
  Fill(*slots, 1, 100);
  EXPECT_GT(slots->Bytes(), 0);
  EXPECT_EQ(CResultSlots::TotalBytes() - before, slots->Bytes());
  {
    CResultSlots saved = *slots;
    EXPECT_EQ(saved.Bytes(), slots->Bytes());
    EXPECT_EQ(CResultSlots::TotalBytes() - before, slots->Bytes());
    // A row more in the copy: it holds rows of its own now.
    Fill(saved, 1, 1);
    EXPECT_EQ(saved.RowCount(1), 1 + 100);
    EXPECT_EQ(slots->RowCount(1), 100);
    EXPECT_EQ(CResultSlots::TotalBytes() - before, slots->Bytes() + saved.Bytes());
    // Put back, as a rerun does: the copy's rows replace the original's.
    *slots = saved;
  }
  EXPECT_EQ(slots->RowCount(1), 101);
  EXPECT_EQ(CResultSlots::TotalBytes() - before, slots->Bytes());
  std::thread([gone = std::move(slots)] {}).join();
  EXPECT_EQ(CResultSlots::TotalBytes(), before);
}

class SelectBytesTest : public testdb::GatewayTest {
 protected:
  // A Select of `rows` rows of DistrictCode's form, each with a memo of 1,000 bytes, into
  // the slots listed.
  std::string Select(CResultSlots& slots, int rows, const std::string& numbers, const CResultSlots::Bounds& bounds) {
    std::string names;
    for (size_t i = 0; i <= static_cast<size_t>(std::count(numbers.begin(), numbers.end(), ',')); ++i) {
      names += i ? ",DistrictCode" : "DistrictCode";
    }
    CSortByRecord p;
    p.key1 = names;
    p.content1 = numbers;
    p.key2 = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " + std::to_string(rows) +
             ") SELECT 'K' || x AS DistCode, 'n' AS DistName, " +
             (GetParam() == testdb::Kind::Postgres ? "repeat('m', 1000)" : "hex(zeroblob(500))") +
             " AS Memo FROM c WHERE x <= " + std::to_string(rows);
    CMessageRecord request;
    p.ToText(request);
    return slots.CursorSelect(request, *gw_, plat::db::ClientSqlLimit(), bounds);
  }
};

// A Select that fills its slots again, or empties them, gives back what they held; one that
// reaches a bound keeps the same rows in each of its slots and says so.
TEST_P(SelectBytesTest, FillingAgainAndEmptyingGiveBackWhatSlotsHeld) {
  const int64_t before = CResultSlots::TotalBytes();
  CResultSlots slots;
  EXPECT_EQ(Select(slots, 50, "1,2", {}), "");
  EXPECT_EQ(slots.RowCount(1), 50);
  EXPECT_EQ(slots.RowCount(2), 50);
  const int64_t full = slots.Bytes();
  EXPECT_GT(full, 2 * 50 * 1000);
  EXPECT_EQ(CResultSlots::TotalBytes() - before, full);
  EXPECT_EQ(Select(slots, 50, "1,2", {}), "");
  EXPECT_EQ(slots.Bytes(), full);
  EXPECT_EQ(CResultSlots::TotalBytes() - before, full);
  {
    // A saved copy keeps the rows it had while the slots are filled again.
    const CResultSlots saved = slots;
    EXPECT_EQ(Select(slots, 10, "1,2", {}), "");
    EXPECT_EQ(saved.RowCount(1), 50);
    EXPECT_EQ(CResultSlots::TotalBytes() - before, full + slots.Bytes());
  }
  EXPECT_EQ(CResultSlots::TotalBytes() - before, slots.Bytes());
  EXPECT_EQ(Select(slots, 0, "1,2", {}), "");
  EXPECT_EQ(slots.Bytes(), 0);
  EXPECT_EQ(CResultSlots::TotalBytes(), before);

  // Room for 20 rows of the two slots, of this connection and of all together.
  const int64_t twenty = full * 20 / 50;
  for (const CResultSlots::Bounds bounds : {CResultSlots::Bounds{twenty + 100, 0},
                                            CResultSlots::Bounds{0, before + twenty + 100}}) {
    const std::string note = Select(slots, 50, "1,2", bounds);
    EXPECT_NE(note.find("the first 20 rows"), std::string::npos) << note;
    EXPECT_NE(note.find(bounds.connection ? "ResultMemoryLimit" : "TotalResultMemoryLimit"), std::string::npos)
        << note;
    EXPECT_EQ(slots.RowCount(1), 20);
    EXPECT_EQ(slots.RowCount(2), 20);
    EXPECT_EQ(CResultSlots::TotalBytes() - before, slots.Bytes());
  }
}

// A row whose values and rendering would take a Select past its allowance (twice one
// connection's bound) ends the Select there, the rows before it kept: a value that no
// slot renders counts as it is held all the same.
TEST_P(SelectBytesTest, ARowPastTheAllowanceEndsTheSelect) {
  CResultSlots slots;
  const int64_t connection = 64 * 1024;
  CSortByRecord p;
  p.key1 = "DistrictCode";
  p.content1 = "1";
  const std::string wide = GetParam() == testdb::Kind::Postgres ? "repeat('j', 200000)" : "hex(zeroblob(100000))";
  p.key2 = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 5) SELECT 'K' || x AS DistCode, "
           "CASE WHEN x = 3 THEN " + wide + " ELSE 'j' END AS Junk FROM c";
  CMessageRecord request;
  p.ToText(request);
  const std::string note = slots.CursorSelect(request, *gw_, plat::db::ClientSqlLimit(), {connection, 0});
  EXPECT_NE(note.find("the first 2 rows"), std::string::npos) << note;
  EXPECT_NE(note.find("one Select may hold while it renders a row"), std::string::npos) << note;
  EXPECT_EQ(slots.RowCount(1), 2);
  // The same rows without the long value all fit.
  p.key2 = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 5) SELECT 'K' || x AS DistCode "
           "FROM c";
  p.ToText(request);
  EXPECT_EQ(slots.CursorSelect(request, *gw_, plat::db::ClientSqlLimit(), {connection, 0}), "");
  EXPECT_EQ(slots.RowCount(1), 5);
}

INSTANTIATE_TEST_SUITE_P(Engines, SelectBytesTest, ::testing::Values(testdb::Kind::Sqlite, testdb::Kind::Postgres),
                         [](const auto& info) { return std::string(testdb::KindName(info.param)); });

}  // namespace
