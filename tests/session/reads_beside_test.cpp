// Which requests a connection's worker starts beside the main thread, on the reader
// threads of its account set: the reads by key and the cursor requests, but not the next
// numbers, nor anything while no account set has readers.
#include <gtest/gtest.h>

#include <string>

#include "db/gateway.h"
#include "db/reader_pool.h"
#include "session/server_session.h"
#include "tests/support/db_fixture.h"
#include "tests/support/table_template.h"

namespace {

TEST(ReadsBeside, OnlyTheReadsRunOnTheReaderThreads) {
  std::string why;
  std::unique_ptr<testdb::Place> place = testdb::Place::Make(testdb::Kind::Sqlite, testdb::EveryTable(), &why);
  ASSERT_TRUE(place) << why;
  CDbGateway gateway(1);
  gateway.OpenDao(place->path());
  CReaderPool readers(gateway, 1);
  SessionServices services;
  services.readers = [&readers](int n) { return n == 1 ? &readers : nullptr; };
  CSessionHandler handler(services);
  CSessionHandler without_readers{SessionServices{}};
  struct Case {
    const char* type;
    const char* code;
    const char* src;
    bool read;
  } cases[] = {
      {"05", "R1", "", true},           {"05", "R1", "ReadS", true},       {"05", "R1", "ReadT", true},
      {"UR", "R1", "", true},           {"GC", "R1", "", false},           {"AD", "R1", "", false},
      {"AD", "LN", "", false},          {"AD", "S1", "Select", false},     {"05", "S1", "Select", true},
      {"05", "S1", "SetMsgNum", true},  {"05", "S1", "MoveNext", true},    {"05", "S1", "Count", true},
      {"05", "S1", "IsEOF", true},      {"05", "S1", "Bogus", false},      {"05", "S1", "", false},
      {"05", "W1", "", false},          {"IM", "W1", "", false},           {"05", "D3", "", false},
      {"05", "D1", "Delete", false},    {"05", "E1", "ExecuteSQL", false}, {"UR", "RRU", "", false},
      {"05", "XX", "", false},
  };
  for (const Case& c : cases) {
    CMessageRecord m;
    m.msgtype = c.type;
    m.msgcode = c.code;
    m.src = c.src;
    EXPECT_EQ(handler.IsRead(m), c.read) << c.type << " " << c.code << " " << c.src;
    EXPECT_FALSE(without_readers.IsRead(m)) << c.type << " " << c.code << " " << c.src;
  }
}

}  // namespace
