// The turns of one account set's client statements: at most so many hold one at a time;
// one beyond them waits until a turn is given back, or is refused as its statement would
// be stopped once one of its limits passes first.
#include "session/statement_turns.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>

#include "platform/db/db.h"

namespace {

using Turn = CStatementTurns::Turn;

// Why a turn of `turns` under `limit` (and the thread's serving limit) is refused; empty:
// it was given, and goes at once.
std::string Refusal(CStatementTurns& turns, plat::db::ClientSqlLimit limit) {
  try {
    Turn turn(&turns, limit);
  } catch (const plat::db::StatementStopped& e) {
    return e.what();
  }
  return std::string();
}

TEST(StatementTurns, OneBeyondTheTurnsWaitsForATurnGivenBack) {
  CStatementTurns turns(2);
  plat::db::ClientSqlLimit limit;
  auto first = std::make_unique<Turn>(&turns, limit);
  Turn second(&turns, limit);
  std::atomic<bool> taken{false};
  std::future<void> third = std::async(std::launch::async, [&] {
    plat::db::ClientSqlLimit own;
    Turn turn(&turns, own);
    taken = true;
  });
  EXPECT_FALSE(taken.load());
  first.reset();
  third.get();
  EXPECT_TRUE(taken.load());
}

// Each limit that passes first refuses the turn for its own reason; one that began to wait
// counts its seconds from the wait's start (`since`).
TEST(StatementTurns, AWaitEndsAtTheStatementsLimits) {
  CStatementTurns turns(1);
  plat::db::ClientSqlLimit none;
  Turn held(&turns, none);

  plat::db::ClientSqlLimit timed;
  timed.seconds = 1;
  EXPECT_EQ(Refusal(turns, timed), plat::db::kClientSqlTimeLimit);

  plat::db::ClientSqlLimit stopped;
  stopped.stop = [] { return true; };
  EXPECT_EQ(Refusal(turns, stopped), plat::db::kClientSqlStopped);

  plat::db::ServingLimit serving(1);
  EXPECT_EQ(Refusal(turns, none), plat::db::kServingTimeLimit);
  EXPECT_TRUE(serving.stopped());
}

TEST(StatementTurns, NoBoundOrNoTurnsWaitsForNothing) {
  CStatementTurns unbounded(0);
  plat::db::ClientSqlLimit limit;
  Turn a(&unbounded, limit), b(&unbounded, limit);
  Turn none(nullptr, limit);
  EXPECT_EQ(limit.since, std::chrono::steady_clock::time_point{});
}

}  // namespace
