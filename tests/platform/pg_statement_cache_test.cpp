// Which texts the PostgreSQL engine keeps prepared: after a few uses, the least recently
// used let go past the bound, and what is let go deallocated.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/db/postgres/pg_statement_cache.h"

namespace {

using plat::db::pg::StatementCache;

// Uses `text` as the engine does: a kept one is found, another is counted and kept once
// it gets a name. Returns the name it ran under ("" unnamed).
std::string Use(StatementCache& cache, const std::string& text) {
  if (const StatementCache::Entry* kept = cache.Find(text)) return kept->name;
  const std::string name = cache.Counted(text);
  if (!name.empty()) cache.Keep(text, StatementCache::Entry{name, 1});
  return name;
}

TEST(StatementCache, ATextIsPreparedOnlyOnceItIsUsedAgainAndAgain) {
  StatementCache cache(4);
  for (int use = 1; use < StatementCache::kUsesBeforeKept; ++use) EXPECT_EQ(Use(cache, "a"), "") << use;
  const std::string name = Use(cache, "a");
  EXPECT_FALSE(name.empty());
  EXPECT_EQ(Use(cache, "a"), name);
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_FALSE(cache.has_dropped());
}

TEST(StatementCache, TheLeastRecentlyUsedGoesPastTheBoundAndIsDeallocated) {
  StatementCache cache(2);
  const auto hot = [&](const std::string& text) {
    std::string name;
    for (int use = 0; use < StatementCache::kUsesBeforeKept; ++use) name = Use(cache, text);
    return name;
  };
  const std::string a = hot("a");
  const std::string b = hot("b");
  EXPECT_EQ(Use(cache, "a"), a);  // b is now the least recently used
  const std::string c = hot("c");
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache.Find("b"), nullptr);
  ASSERT_NE(cache.Find("a"), nullptr);
  ASSERT_NE(cache.Find("c"), nullptr);
  EXPECT_EQ(cache.TakeDropped(), std::vector<std::string>{b});
  EXPECT_FALSE(cache.has_dropped());
  // A text that comes late and is used much is kept as the early ones were.
  EXPECT_FALSE(hot("d").empty());
  EXPECT_NE(cache.Find("d"), nullptr);
}

TEST(StatementCache, AFailedUseLetsItsStatementGoAndTheTextIsPreparedAgainLater) {
  StatementCache cache(4);
  std::string name;
  for (int use = 0; use < StatementCache::kUsesBeforeKept; ++use) name = Use(cache, "a");
  cache.Drop(name);
  EXPECT_EQ(cache.Find("a"), nullptr);
  EXPECT_EQ(cache.TakeDropped(), std::vector<std::string>{name});
  std::string again;
  for (int use = 0; use < StatementCache::kUsesBeforeKept; ++use) again = Use(cache, "a");
  EXPECT_FALSE(again.empty());
  EXPECT_NE(again, name);  // a name is never given twice on one connection
  // A statement prepared but failed at its first use is deallocated too.
  cache.Drop("ledger_p_failed");
  EXPECT_EQ(cache.TakeDropped(), std::vector<std::string>{"ledger_p_failed"});
}

TEST(StatementCache, NamesWaitingToBeDeallocatedBoundWhatIsPrepared) {
  // A connection that never leaves its transactions deallocates nothing: past the bound
  // of kept texts and of waiting names, a text runs unnamed.
  StatementCache cache(1);
  for (const std::string text : {"a", "b", "c"}) {
    for (int use = 0; use < StatementCache::kUsesBeforeKept; ++use) Use(cache, text);
  }
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.TakeDropped().size(), 1u);
}

TEST(StatementCache, ANewConnectionHasNothingPrepared) {
  StatementCache cache(4);
  for (int use = 0; use < StatementCache::kUsesBeforeKept; ++use) Use(cache, "a");
  cache.Drop("x");
  cache.Clear();
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_FALSE(cache.has_dropped());
  EXPECT_EQ(Use(cache, "a"), "");
}

// A connection whose statements stay unnamed keeps no text, however often it runs, and
// also once it is made anew; its uses still count for Seen.
TEST(StatementCache, AConnectionThatNamesNoneKeepsNothing) {
  StatementCache cache(4);
  cache.NameNone();
  for (int use = 0; use < 3 * StatementCache::kUsesBeforeKept; ++use) EXPECT_EQ(Use(cache, "a"), "") << use;
  EXPECT_TRUE(cache.Seen("a"));
  cache.Clear();
  for (int use = 0; use < 3 * StatementCache::kUsesBeforeKept; ++use) EXPECT_EQ(Use(cache, "a"), "") << use;
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_FALSE(cache.has_dropped());
}

}  // namespace
