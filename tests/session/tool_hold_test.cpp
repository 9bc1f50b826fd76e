// Which requests wait while a tool holds an account set: a login naming it, every request
// of a session on it, and a write of another set whose rules reach it.
#include <gtest/gtest.h>

#include "net/server_socket.h"
#include "session/server_session.h"
#include "tables/system/Admin.h"
#include "tables/system/Report2.h"

namespace {

CMessageRecord Login(const std::string& text) {
  CAdminRecord login;
  login.text = text;
  CMessageRecord m;
  login.ToText(m);
  m.msgtype = "AD";
  m.msgcode = "LN";
  return m;
}

CMessageRecord Read() {
  CMessageRecord m;
  m.msgtype = "05";
  m.msgcode = "R1";
  return m;
}

// A handler whose tool thread holds account set 3, and a connection without a session
// and sessions on sets 3 and 4.
class ToolHold : public ::testing::Test {
 protected:
  ToolHold() {
    on3.session.accountSet = 3;
    on4.session.accountSet = 4;
  }
  static SessionServices HoldingSet3() {
    SessionServices services;
    services.accountSetHeld = [](int n) { return n == 3; };
    return services;
  }

  CSessionHandler handler{HoldingSet3()};
  CServerSocket fresh{nullptr}, on3{nullptr}, on4{nullptr};
};

TEST_F(ToolHold, LoginsAndSessionsOfTheHeldSetWait) {
  EXPECT_TRUE(handler.MustWait(fresh, Login("U01.secret.3.20240101.001")));
  EXPECT_FALSE(handler.MustWait(fresh, Login("U01.secret.2.20240101.001")));
  EXPECT_FALSE(handler.MustWait(fresh, Login("garbage")));
  EXPECT_FALSE(handler.MustWait(fresh, Read()));  // no session yet: nothing to hold
  EXPECT_TRUE(handler.MustWait(on3, Read()));
  // A session of the held set logging in to another set waits no longer than its login.
  EXPECT_FALSE(handler.MustWait(on3, Login("U01.secret.4.20240101.001")));
  EXPECT_FALSE(handler.MustWait(on4, Read()));
  // Without a tool thread nothing waits.
  CSessionHandler plain{SessionServices{}};
  EXPECT_FALSE(plain.MustWait(on3, Read()));
}

// A period-end command as a client sends it: the save of a Report2 row.
CMessageRecord Command(const std::string& msgcode, const std::string& text1, const std::string& text2,
                       const std::string& rexmit = "") {
  CReport2Record r;
  r.idkey = "k";
  r.text1 = text1;
  r.text2 = text2;
  CMessageRecord m;
  r.ToText(m);
  m.msgtype = "RB";
  m.msgcode = msgcode;
  m.rexmit = rexmit;
  return m;
}

TEST_F(ToolHold, AWriteWhoseRulesReachTheHeldSetWaits) {
  struct Case {
    const char* what;
    CMessageRecord request;
    bool waits;
  };
  const Case cases[] = {
      {"the month-end stock snapshot of the held set", Command("W1", "DoCurrentStockMonth", "3"), true},
      {"the snapshot of a set that is not held", Command("W1", "DoCurrentStockMonth", "5"), false},
      {"the snapshot of no set", Command("W1", "DoCurrentStockMonth", "0"), false},
      {"another command naming the set", Command("W1", "reckoning_N", "3"), false},
      {"a write that runs no rule", Command("W1", "DoCurrentStockMonth", "3", "0"), false},
      {"a read of the row", Command("R1", "DoCurrentStockMonth", "3"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(handler.MustWait(on4, c.request), c.waits);
  }
}

}  // namespace
