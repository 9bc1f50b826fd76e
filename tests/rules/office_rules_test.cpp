// The office rules before a write, on each engine: the clients' poll for new work, the
// fan-out of an item to its readers, the events of to-do rows and bulletins.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "message/text_utils.h"
#include "platform/text.h"
#include "tables/collaboration/OAMeeting.h"
#include "tables/stockdocs/RecordIn.h"
#include "tables/workflow/OAEverything.h"
#include "tables/workflow/OAEverythingDone.h"
#include "tables/workflow/OAEverythingReader.h"
#include "tables/workflow/OAEvents.h"
#include "tables/workflow/OAListToDo.h"
#include "tests/rules/write_fixture.h"

namespace {

using testdb::Kind;

// Rows are written either straight through gw_, which sets the scene, or through Send and Save,
// whose result, reject text and follow-up rows the tests check. The tests share item_, stored as
// email E1, and the change list that Announced empties.
class OfficeRules : public rulestest::WriteTest {
 protected:
  void SetUp() override {
    rulestest::WriteTest::SetUp();
    // A skip raised in the base SetUp only ends that function, so this one has to stop as well
    // before it uses gw_.
    if (IsSkipped()) return;
    // The fan-out rows take their title and maker from this stored item. A routing row carries
    // neither, so the T1 and M1 expected later can only come from here.
    item_.EveryCode = "E1";
    item_.Type = "Email";
    item_.Title = "T1";
    item_.MakerID = "M1";
    item_.MakerCode = "MC";
    item_.MakerName = "Maker";
    item_.CompCode = "001";
    ASSERT_EQ(gw_->Upsert(item_), 1);
  }

  // Builds a routing row as a client sends it: the whole reader list travels in ReaderName, and
  // ReaderID holds the marker "sent", which no list names. A row stored under "sent" is therefore
  // the one saved as it came, while rows under U01 and the like come from the fan-out.
  static COAEverythingReaderRecord Routing(const std::string& code, const std::string& type,
                                           const std::string& status, const std::string& readers) {
    COAEverythingReaderRecord r;
    r.EveryCode = code;
    r.ReaderID = "sent";
    r.Steps = 1;
    r.ReaderCode = "RC";
    r.ReaderName = readers;
    r.Type = type;
    r.Action = "act";
    r.Status = status;
    r.CompCode = "001";
    r.EnterDate = "2025-01-01";
    return r;
  }
  COAListToDoRecord ToDo(const std::string& code, const std::string& reader, int32_t step) {
    COAListToDoRecord t;
    t.EveryCode = code;
    t.ReaderID = reader;
    t.Steps = step;
    return Load(t);
  }
  COAEventsRecord Event(const std::string& code, const std::string& receiver, int32_t step) {
    COAEventsRecord e;
    e.EveryCode = code;
    e.ReceiverID = receiver;
    e.Steps = step;
    return Load(e);
  }
  // Asks only whether the key is stored, for tests that expect no event, where Event would have
  // nothing to load.
  bool HasEvent(const std::string& code, const std::string& receiver, int32_t step) {
    COAEventsRecord e;
    e.EveryCode = code;
    e.ReceiverID = receiver;
    e.Steps = step;
    return IsStored(e);
  }
  // The office rows announced since the last call, as "table code:key column 1:2".
  std::vector<std::string> Announced() {
    std::vector<std::string> out;
    for (const CMessageRecord& m : changes_) {
      // NextToken takes the token off the front of its argument, so it works on a copy and the
      // second call yields the second key column. A message 132 whose body starts with E1 and U01,
      // parted by \x08, becomes "132:E1:U01".
      std::string body = m.socketmsg;
      const std::string first = NextToken(body, "\x08");
      const std::string second = NextToken(body, "\x08");
      out.push_back(m.msgtype + ":" + first + ":" + second);
    }
    changes_.clear();
    return out;
  }

  // Changing a field here does not touch the stored row until the item is written again; under a
  // new EveryCode that write adds a second row and E1 stays.
  COAEverythingRecord item_;
};

// A poll is a RecordIn row whose RICode names the question. Send must report 0 saved rows, with
// the answer replacing the client's reject text.
TEST_P(OfficeRules, PollAnswersInRejectAndStoresNothing) {
  struct ToDoRow {
    const char* code;
    const char* reader;
    const char* type;
  };
  // U2 has only a meeting, which must count neither as an email nor as a document. Both DOC and
  // DOCMoney must count as documents, and the quote in U"4 must survive the lookup.
  for (const ToDoRow& t : {ToDoRow{"E1", "U1", "Email"}, ToDoRow{"D1", "U1", "DOCMoney"}, ToDoRow{"D2", "U3", "DOC"},
                           ToDoRow{"E2", "U\"4", "Email"}, ToDoRow{"X1", "U2", "Meeting"}}) {
    COAListToDoRecord row;
    row.EveryCode = t.code;
    row.ReaderID = t.reader;
    row.Steps = 1;
    row.Type = t.type;
    ASSERT_EQ(gw_->Upsert(row), 1);
  }
  // Three company-wide bulletins and one of department D1; U1 has read the three, U2 two
  // of them and the department's.
  int n = 0;
  for (const char* maker : {"*", "*", "*", "D1"}) {
    COAEverythingRecord b;
    b.EveryCode = "B" + std::to_string(++n);
    b.Type = "BUL";
    b.MakerCode = maker;
    ASSERT_EQ(gw_->Upsert(b), 1);
  }
  struct Read {
    const char* code;
    const char* reader;
    int32_t steps;
  };
  // Company bulletins are read with step 1 and the department's with step 2. U1 lacks only B4 and
  // U2 lacks only B3, so the two readers get opposite answers in each scope.
  for (const Read& r : {Read{"B1", "U1", 1}, Read{"B2", "U1", 1}, Read{"B3", "U1", 1}, Read{"B1", "U2", 1},
                        Read{"B2", "U2", 1}, Read{"B4", "U2", 2}}) {
    COAEverythingReaderRecord row;
    row.EveryCode = r.code;
    row.ReaderID = r.reader;
    row.Steps = r.steps;
    row.Type = "BUL";
    ASSERT_EQ(gw_->Upsert(row), 1);
  }

  struct Case {
    const char* code;
    const char* maker;
    const char* department;
    const char* scope;
    const char* answer;
  };
  // For scope \x01, U1 has read 3 of 3 company bulletins and U2 2 of 3; for \x02 with D1 it is 0
  // of 1 and 1 of 1. The last case passes the character "1", not the byte \x01, and is answered
  // "no bulletin" although B3 is unread by U2. Blanks and tabs around a question are ignored.
  const Case cases[] = {
      {"Find_Email", "U1", "", "", "have new Emails"},
      {" Find_Email\t", "U1", "", "", "have new Emails"},
      {"Find_Email", "U2", "", "", "no Email"},
      {"Find_Email", "U\"4", "", "", "have new Emails"},
      {"Find_Doc", "U1", "", "", "have new documents"},
      {"Find_Doc", "U3", "", "", "have new documents"},
      {"Find_Doc", "U2", "", "", "no document"},
      {"Find_Bul", "U1", "", "\x01", "no bulletin"},
      {"Find_Bul", "U2", "", "\x01", "have new bulletins"},
      {"Find_Bul", "U1", "D1", "\x02", "have new bulletins"},
      {"Find_Bul", "U2", "D1", "\x02", "no bulletin"},
      {"Find_Bul", "U2", "", "1", "no bulletin"},
  };
  // Drops whatever was announced while the rows were set up, so that the final check sees the
  // polls alone.
  changes_.clear();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.code) + " " + c.maker);
    CRecordInRecord poll;
    poll.RICode = c.code;
    poll.Maker = c.maker;
    poll.DepCode = c.department;
    poll.RdType = c.scope;
    const rulestest::Written w = Send(poll, "client text");
    EXPECT_EQ(w.saved, 0);
    EXPECT_EQ(w.reject, c.answer);
  }
  EXPECT_EQ(CountRows("RecordIn"), 0);
  EXPECT_TRUE(changes_.empty());
}

TEST_P(OfficeRules, AnEmailFansOutToItsReaders) {
  changes_.clear();
  // The list ends with a semicolon, which must not add a third reader: two routing rows are
  // expected below.
  const rulestest::Written w = Send(Routing("E1", "Email", "0", "U01,C01,Name1;U02,C02,Name2;"), "client text");
  EXPECT_EQ(w.saved, 0);
  EXPECT_EQ(w.reject, "client text");
  // Per reader the routing row, the to-do row, the event; the row as sent is not saved.
  EXPECT_EQ(Announced(), (std::vector<std::string>{"132:E1:U01", "130:E1:U01", "148:E1:U01", "132:E1:U02",
                                                    "130:E1:U02", "148:E1:U02"}));
  EXPECT_EQ(CountRows("OAEverythingReader"), 2);
  COAEverythingReaderRecord routing;
  routing.EveryCode = "E1";
  routing.ReaderID = "U02";
  routing.Steps = 1;
  routing = Load(routing);
  EXPECT_EQ(routing.ReaderCode, "C02");
  EXPECT_EQ(routing.ReaderName, "Name2");
  EXPECT_EQ(routing.Action, "act");
  EXPECT_EQ(routing.Status, "0");
  EXPECT_EQ(routing.EnterDate, "2025-01-01");

  // The reader's code and name come from the list entry, the title and maker from the stored item,
  // and the step from the routing row.
  const COAListToDoRecord todo = ToDo("E1", "U01", 1);
  EXPECT_EQ(todo.Type, "Email");
  EXPECT_EQ(todo.Title, "T1");
  EXPECT_EQ(todo.ReaderCode, "C01");
  EXPECT_EQ(todo.ReaderName, "Name1");
  EXPECT_EQ(todo.MakerID, "M1");
  EXPECT_EQ(todo.MakerCode, "MC");
  EXPECT_EQ(todo.MakerName, "Maker");
  EXPECT_EQ(todo.Status, GBK_TEXT("未读"));
  EXPECT_EQ(todo.CompCode, "001");

  // The event tells the reader, as the maker, of the to-do row.
  const COAEventsRecord event = Event("E1", "U01", 1);
  EXPECT_EQ(event.Type, "Email");
  EXPECT_EQ(event.Title, "T1");
  EXPECT_EQ(event.SenderID, "M1");
  EXPECT_EQ(event.SenderName, "Maker");
  EXPECT_EQ(event.SenderCompCode, "001");
  EXPECT_EQ(event.ReceiverName, "Name1");
  EXPECT_EQ(event.ReceiverDepCode, "*");
  EXPECT_EQ(event.ReceiverCompCode, "*");
  EXPECT_EQ(event.CompCode, "001");
  // The event is dated on the day it is raised and does not take over the routing row's
  // 2025-01-01.
  EXPECT_EQ(event.EnterDate, TodayDashed());

  // Another status is saved as sent, and nothing fans out.
  const COAEverythingReaderRecord sent = Routing("E1", "Email", "1", "U09,C09,N9");
  EXPECT_EQ(Save(sent), 1);
  EXPECT_EQ(Load(sent).ReaderName, "U09,C09,N9");
  EXPECT_FALSE(HasEvent("E1", "U09", 1));
  // A bulletin's routing row is saved as sent.
  EXPECT_EQ(Save(Routing("E1", "BUL", "0", "U08")), 1);
  EXPECT_FALSE(HasEvent("E1", "U08", 1));
}

// Empty entries and entries short of values: the missing values are empty.
TEST_P(OfficeRules, ReaderListsWithEmptyAndShortEntries) {
  // Unlike a semicolon at the end, an empty entry between two others counts, so this list gives
  // three to-do rows: U01, the empty reader and U03.
  EXPECT_EQ(Save(Routing("E1", "Email", "0", "U01,C01,N1;;U03")), 0);
  EXPECT_EQ(CountRows("OAListToDo"), 3);
  EXPECT_TRUE(SameText(ToDo("E1", "U03", 1).ReaderCode, ""));
  EXPECT_TRUE(HasEvent("E1", " ", 1));  // the empty entry's reader
}

// Document entries have the form id,name[action] and hold no reader code, so each step keeps the
// RC of the routing row. Steps are numbered from 1 in list order, whatever step was sent.
TEST_P(OfficeRules, ADocumentFansOutIntoItsApprovalSteps) {
  item_.EveryCode = "D1";
  item_.Type = "DOCLeave";
  item_.Title = "Leave";
  ASSERT_EQ(gw_->Upsert(item_), 1);
  const rulestest::Written w =
      Send(Routing("D1", "DOCLeave", "0", "U01,Ann[approve];U02,Bob[check];U03,Cy[sign]"), "client text");
  EXPECT_EQ(w.saved, 0);
  EXPECT_EQ(w.reject, "client text");
  struct Step {
    const char* reader;
    const char* name;
    const char* action;
  };
  int32_t n = 0;
  for (const Step& s : {Step{"U01", "Ann", "approve"}, Step{"U02", "Bob", "check"}, Step{"U03", "Cy", "sign"}}) {
    COAEverythingReaderRecord routing;
    routing.EveryCode = "D1";
    routing.ReaderID = s.reader;
    routing.Steps = ++n;
    ASSERT_TRUE(IsStored(routing)) << s.reader;
    routing = Load(routing);
    EXPECT_EQ(routing.ReaderName, s.name);
    EXPECT_EQ(routing.Action, s.action);
    EXPECT_EQ(routing.ReaderCode, "RC");
  }
  // Only the first step's reader has the to-do row and the event.
  EXPECT_EQ(CountRows("OAListToDo"), 1);
  const COAListToDoRecord todo = ToDo("D1", "U01", 1);
  EXPECT_EQ(todo.Status, GBK_TEXT("未审"));
  EXPECT_EQ(todo.Type, "DOCLeave");
  EXPECT_EQ(todo.ReaderCode, "RC");
  EXPECT_EQ(todo.ReaderName, "Ann");
  EXPECT_EQ(todo.Title, "Leave");
  EXPECT_EQ(CountRows("OAEvents"), 1);
  EXPECT_TRUE(HasEvent("D1", "U01", 1));
  COAEverythingRecord item;
  item.EveryCode = "D1";
  item = Load(item);
  EXPECT_EQ(item.CurrentStep, 1);
  EXPECT_EQ(item.TotalSteps, 3);
  COAEverythingDoneRecord done;
  done.EveryCode = "D1";
  // The done row is looked up under ReaderID "1", not under a reader of the list; its maker and
  // title are those of the item.
  done.ReaderID = "1";
  done = Load(done);
  EXPECT_EQ(done.Status, GBK_TEXT("审批中"));
  EXPECT_EQ(done.MakerID, "M1");
  EXPECT_EQ(done.Title, "Leave");
  EXPECT_EQ(done.Type, "DOCLeave");
  EXPECT_EQ(done.CompCode, "001");

  // An empty list: no step, yet the item's steps and the done row are written.
  EXPECT_EQ(Save(Routing("E1", "DOC", "0", "")), 0);
  COAEverythingRecord email;
  email.EveryCode = "E1";
  email = Load(email);
  EXPECT_EQ(email.TotalSteps, 0);
  EXPECT_EQ(email.CurrentStep, 1);
  done.EveryCode = "E1";
  EXPECT_TRUE(IsStored(done));
  // The condition rides along in the table name, since D1's routing rows are still in the table.
  EXPECT_EQ(CountRows("OAEverythingReader where EveryCode = 'E1'"), 0);
}

// Status "5" would keep an email's routing row from fanning out, but a meeting's still does. The
// title comes from the meeting's Subject, the step 2 is carried into the to-do rows and events,
// and no routing row is kept.
TEST_P(OfficeRules, AMeetingFansOutToDoRowsWhateverItsStatus) {
  COAMeetingRecord meeting;
  meeting.MeetingCode = "MT1";
  meeting.Subject = "Plan";
  meeting.MakerID = "M2";
  meeting.MakerName = "Host";
  ASSERT_EQ(gw_->Upsert(meeting), 1);
  COAEverythingReaderRecord routing = Routing("MT1", "Meeting", "5", "U01,C01,N1;U02,C02,N2");
  routing.Steps = 2;
  EXPECT_EQ(Save(routing), 0);
  EXPECT_EQ(CountRows("OAEverythingReader"), 0);
  for (const char* reader : {"U01", "U02"}) {
    const COAListToDoRecord todo = ToDo("MT1", reader, 2);
    EXPECT_EQ(todo.Title, "Plan");
    EXPECT_EQ(todo.Type, "Meeting");
    EXPECT_EQ(todo.MakerID, "M2");
    EXPECT_EQ(todo.MakerName, "Host");
    EXPECT_TRUE(SameText(todo.MakerCode, ""));
    EXPECT_EQ(todo.Status, GBK_TEXT("未读"));
    EXPECT_EQ(Event("MT1", reader, 2).SenderName, "Host");
  }
}

// A to-do row written by a client: its event first, then the row.
TEST_P(OfficeRules, AToDoRowRaisesItsReadersEventFirst) {
  COAListToDoRecord todo;
  todo.EveryCode = "E1";
  todo.ReaderID = "U05";
  todo.Steps = 3;
  todo.Type = "Email";
  todo.Subject = "s";
  todo.Title = "T";
  todo.ReaderName = "R";
  todo.MakerID = "M";
  todo.MakerName = "MN";
  // Differs from the item's company 001, so the 002 expected in the event shows that it is filled
  // from the to-do row and not from the stored item.
  todo.CompCode = "002";
  changes_.clear();
  EXPECT_EQ(Save(todo), 1);
  EXPECT_EQ(Announced(), (std::vector<std::string>{"148:E1:U05", "130:E1:U05"}));
  const COAEventsRecord event = Event("E1", "U05", 3);
  EXPECT_EQ(event.Subject, "s");
  EXPECT_EQ(event.ReceiverName, "R");
  EXPECT_EQ(event.SenderID, "M");
  EXPECT_EQ(event.SenderCompCode, "002");
  EXPECT_EQ(event.CompCode, "002");
}

// A bulletin raises the event of its company ("*" as maker code) or of its department;
// written again it replaces it. An event that its table refuses is left out.
TEST_P(OfficeRules, ABulletinRaisesTheEventOfItsCompanyOrDepartment) {
  struct Case {
    const char* maker_code;
    const char* dep, *comp;
  };
  // Maker code "*" leaves the department open and names the company, 003; D7 names the department
  // and leaves the company open. Both passes write B1, whose event has the key B1, "*", 1, so the
  // count stays at 1 after the second.
  for (const Case& c : {Case{"*", "*", "003"}, Case{"D7", "D7", "*"}}) {
    SCOPED_TRACE(c.maker_code);
    COAEverythingRecord bulletin;
    bulletin.EveryCode = "B1";
    bulletin.Type = "BUL";
    bulletin.Subject = "news";
    bulletin.Title = "Title";
    bulletin.MakerID = "M1";
    bulletin.MakerName = "Maker";
    bulletin.MakerCode = c.maker_code;
    bulletin.CompCode = "003";
    EXPECT_EQ(Save(bulletin), 1);
    EXPECT_EQ(CountRows("OAEvents"), 1);
    const COAEventsRecord event = Event("B1", "*", 1);
    EXPECT_EQ(event.ReceiverDepCode, c.dep);
    EXPECT_EQ(event.ReceiverCompCode, c.comp);
    EXPECT_EQ(event.Type, "BUL");
    EXPECT_EQ(event.Subject, "news");
    EXPECT_EQ(event.SenderID, "M1");
    EXPECT_EQ(event.SenderCompCode, "003");
    EXPECT_TRUE(SameText(event.ReceiverName, ""));
    EXPECT_TRUE(SameText(event.CompCode, ""));
  }
  // Starts from an empty table so that the zero at the end covers both saves that follow.
  gw_->ExecuteSql("delete * from OAEvents");
  COAEverythingRecord bulletin;
  bulletin.EveryCode = "B2";
  bulletin.Type = "BUL";
  // At 18 bytes the subject does not fit the event, but the bulletin itself must still be saved
  // and counted as 1.
  bulletin.Subject = "a subject too long";  // events hold 12 bytes
  EXPECT_EQ(Save(bulletin), 1);
  EXPECT_TRUE(Stored(bulletin));
  // Saving an email item raises no event of its own; its readers hear of it through the routing
  // row.
  item_.Type = "Email";
  EXPECT_EQ(Save(item_), 1);
  EXPECT_EQ(CountRows("OAEvents"), 0);
}

// Runs every test above once per engine. The suffix from KindName must be unique and made of
// letters, digits or underscores, or GoogleTest rejects it.
INSTANTIATE_TEST_SUITE_P(Engines, OfficeRules, ::testing::Values(Kind::Sqlite, Kind::Postgres),
                         [](const auto& info) { return std::string(testdb::KindName(info.param)); });

}  // namespace
