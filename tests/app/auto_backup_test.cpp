// The automatic backup's settings: the start-up defaults in account set 1 and the check
// on each timer tick of whether today's backup is due.
#include "app/auto_backup.h"

#include <gtest/gtest.h>

#include "db/gateway.h"
#include "tests/support/db_fixture.h"

namespace {

// The hour is matched as text against the two digits after the dash of the time stamp: at 07:00:00
// the setting "07" is due and "7" is not. A last run blocks only when it equals today's
// eight-digit date.
TEST(AutoBackupDue, HourMustMatchAndDateMustBeNew) {
  struct Case {
    const char* name;
    const char* now;
    const char* hour;
    const char* last;
    bool due;
  } cases[] = {
      {"first_tick_in_the_hour", "20260314-13:00:05", "13", "20260301-08:00:00", true},
      {"later_minute_same_hour", "20260314-13:59:59", "13", "20260313", true},
      {"already_ran_today", "20260314-13:01:05", "13", "20260314", false},
      {"hour_before", "20260314-12:59:59", "13", "20260313", false},
      {"hour_after", "20260314-14:00:00", "13", "20260313", false},
      {"blank_then_13_never_fires", "20260314-13:00:00", " 13", "", false},
      {"one_digit_hour_never_fires", "20260314-07:00:00", "7", "", false},
      {"padded_hour", "20260314-07:00:00", "07", "", true},
      {"midnight", "20260315-00:00:30", "00", "20260314", true},
      {"empty_hour", "20260314-13:00:00", "", "", false},
      {"stamp_without_dash", "2026031413:00:00", "13", "", false},
  };
  // The case name goes into the failure message, since all cases share this one line.
  for (const Case& c : cases) EXPECT_EQ(AutoBackupDue(c.now, c.hour, c.last), c.due) << c.name;
}

TEST(AutoBackupTick, OneRunPerDayUntilTheRecordIsReplaced) {
  CGlobalConfigRecord hour;
  hour.content = "13";
  hour.updatetime = "20260314-09:00:00";  // the stored time stamp never equals a date
  EXPECT_TRUE(AutoBackupTick("20260314-13:00:10", hour));
  // The run leaves the bare date in the record, and that is what refuses the tick at 13:01:10.
  EXPECT_EQ(hour.updatetime, "20260314");
  EXPECT_FALSE(AutoBackupTick("20260314-13:01:10", hour));
  EXPECT_FALSE(AutoBackupTick("20260315-12:59:10", hour));
  // The hour matches again and the recorded 20260314 differs from 20260315, so the new day gets
  // its run.
  EXPECT_TRUE(AutoBackupTick("20260315-13:00:10", hour));
  // A restart within the hour brings the row's time stamp back: a second run that day.
  hour.updatetime = "20260315-13:00:30";
  EXPECT_TRUE(AutoBackupTick("20260315-13:02:10", hour));
}

// Gives each test a SQLite database with the described tables and a gateway opened on it.
// GoogleTest calls SetUp once before the body; the tests call it again for each case, so that no
// rows carry over from the case before.
class SeedAutoBackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    place_ = testdb::Place::Make(testdb::Kind::Sqlite, nullptr);
    {
      // The inner block lets go of this connection before the gateway opens the same path, by
      // which time the tables exist.
      auto db = place_->Connect();
      EnsureDescribedTables(*db);
    }
    gw_.OpenDao(place_->path());
  }

  void Put(const std::string& mainid, const std::string& subid, const std::string& content, int32_t nn = 0,
           const std::string& changer = "N") {
    CGlobalConfigRecord r;
    r.mainid = mainid;
    r.subid = subid;
    r.CompCode = "001";
    r.content = content;
    r.nn = nn;
    r.Changer = changer;
    // ASSERT_EQ leaves only this helper on failure; the calling test runs on, with the failure
    // recorded.
    ASSERT_EQ(gw_.Upsert(r), 1);
  }

  CGlobalConfigRecord Row(const std::string& mainid, const std::string& subid) {
    CGlobalConfigRecord r;
    r.mainid = mainid;
    r.subid = subid;
    r.CompCode = "001";
    // Callers must look at found_ before they trust the record: it holds the result of the latest
    // Get only, and the record comes back either way.
    found_ = gw_.Get(r);
    return r;
  }

  std::unique_ptr<testdb::Place> place_;
  CDbGateway gw_{1};
  int found_ = 0;
};

// An hour row of blanks counts as no hour at all. The ten set rows and the hour row are then
// written over whatever is there: auto3 goes from "/elsewhere", 7 and "N" to the default folder
// data3, 0 and "Y".
TEST_F(SeedAutoBackupTest, MissingOrBlankHourWritesAllElevenRows) {
  struct Case {
    const char* name;
    bool hour_row;
    const char* hour_content;
  } cases[] = {{"no_hour_row", false, ""}, {"blank_hour_row", true, "   "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (c.hour_row) Put("auto", "backuptime", c.hour_content);
    Put("auto3", "backup3", "/elsewhere", 7, "N");  // an existing set row is overwritten
    CGlobalConfigRecord hour;
    SeedAutoBackup(gw_, AutoBackupDefaultRows("/srv/app/flowfile"), hour);
    for (int i = 1; i <= 10; ++i) {
      const std::string n = std::to_string(i);
      CGlobalConfigRecord r = Row("auto" + n, "backup" + n);
      ASSERT_EQ(found_, 1) << i;
      EXPECT_EQ(r.content, "/srv/app/flowfile/data" + n);
      EXPECT_EQ(r.Changer, "Y");
      EXPECT_EQ(r.nn, 0);
    }
    CGlobalConfigRecord stored = Row("auto", "backuptime");
    ASSERT_EQ(found_, 1);
    EXPECT_EQ(stored.content, "13");
    // The process-wide record is the hour row as written, its time stamp included.
    EXPECT_EQ(hour.mainid, "auto");
    EXPECT_EQ(hour.subid, "backuptime");
    EXPECT_EQ(hour.content, "13");
    EXPECT_EQ(hour.updatetime, stored.updatetime);
  }
}

// Any text in the hour row stops the seeding, even " 13", which never comes due. The hour is
// passed on unchanged, the auto3 row keeps its values and no missing set row is added.
TEST_F(SeedAutoBackupTest, AnHourRowWithTextKeepsEverything) {
  for (const char* content : {"13", " 13", "07"}) {
    SCOPED_TRACE(content);
    SetUp();
    Put("auto", "backuptime", content);
    Put("auto3", "backup3", "/elsewhere", 7, "N");
    CGlobalConfigRecord hour;
    SeedAutoBackup(gw_, AutoBackupDefaultRows("/srv/app/flowfile"), hour);
    EXPECT_EQ(hour.content, content);
    CGlobalConfigRecord set3 = Row("auto3", "backup3");
    EXPECT_EQ(set3.content, "/elsewhere");
    EXPECT_EQ(set3.nn, 7);
    // Called only for found_; the returned record is not needed.
    Row("auto1", "backup1");
    EXPECT_EQ(found_, 0);
  }
}

}  // namespace
