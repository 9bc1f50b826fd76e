// The statement watcher of the SQLite connections: a call in flight past its deadline is
// interrupted by the watcher's thread, also where the progress handler never looks (inside
// one step of a program), and the connection's next statement runs as if nothing happened.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <thread>

#include "platform/db/db.h"
#include "platform/db/sqlite/sqlite_watcher.h"
#include "tests/support/time_scale.h"

namespace {

// Returns 1 once the connection (its user data) is interrupted, 0 when that does not come
// within the tests' safety limit: a statement prepared on the connection while another runs
// on it fails with SQLITE_INTERRUPT once sqlite3_interrupt has been called.
void WaitForInterrupt(sqlite3_context* ctx, int, sqlite3_value**) {
  auto* db = static_cast<sqlite3*>(sqlite3_user_data(ctx));
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20 * testsupport::TimeScale());
  while (std::chrono::steady_clock::now() < limit) {
    sqlite3_stmt* s = nullptr;
    const int rc = sqlite3_prepare_v2(db, "SELECT 1 + 1", -1, &s, nullptr);
    sqlite3_finalize(s);
    if (rc == SQLITE_INTERRUPT) return sqlite3_result_int(ctx, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  sqlite3_result_int(ctx, 0);
}

TEST(SqliteWatchTest, ACallPastItsDeadlineIsInterruptedAndTheNextStatementRuns) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_create_function(db, "wait_for_interrupt", 0, SQLITE_UTF8, db, &WaitForInterrupt, nullptr, nullptr),
            SQLITE_OK);
  {
    plat::db::SqliteWatch watch(db);
    plat::db::ClientSqlLimit limit;
    limit.seconds = 1;
    watch.BeginClient(limit);
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT wait_for_interrupt()", -1, &s, nullptr), SQLITE_OK);
    // The one step of the call, which the progress handler would never see end (none is
    // installed): the watcher's interrupt ends it, at the latest at the next step.
    int rc = watch.Fly(true, true, [&] { return sqlite3_step(s); });
    if (rc == SQLITE_ROW) {
      EXPECT_EQ(sqlite3_column_int(s, 0), 1);
      rc = watch.Fly(true, true, [&] { return sqlite3_step(s); });
    }
    EXPECT_EQ(rc, SQLITE_INTERRUPT);
    EXPECT_EQ(watch.stopped(), plat::db::kClientSqlTimeLimit);
    sqlite3_finalize(s);
    watch.EndClient();
    watch.ClearStopped();
    // The connection's next statements, with no limit.
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT 1 + 1", -1, &s, nullptr), SQLITE_OK);
      EXPECT_EQ(watch.Fly(false, true, [&] { return sqlite3_step(s); }), SQLITE_ROW);
      EXPECT_EQ(sqlite3_column_int(s, 0), 2);
      sqlite3_finalize(s);
    }
    EXPECT_TRUE(watch.stopped().empty());
  }
  sqlite3_close(db);
}

}  // namespace
