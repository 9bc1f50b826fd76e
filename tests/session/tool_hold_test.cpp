// Which requests wait while a tool holds an account set: a login naming it, and every
// request of a session on it.
#include <gtest/gtest.h>

#include "net/server_socket.h"
#include "session/server_session.h"
#include "tables/system/Admin.h"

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

TEST(ToolHold, LoginsAndSessionsOfTheHeldSetWait) {
  SessionServices services;
  services.accountSetHeld = [](int n) { return n == 3; };
  CSessionHandler handler(services);
  CServerSocket fresh(nullptr);
  EXPECT_TRUE(handler.MustWait(fresh, Login("U01.secret.3.20240101.001")));
  EXPECT_FALSE(handler.MustWait(fresh, Login("U01.secret.2.20240101.001")));
  EXPECT_FALSE(handler.MustWait(fresh, Login("garbage")));
  EXPECT_FALSE(handler.MustWait(fresh, Read()));  // no session yet: nothing to hold
  CServerSocket on3(nullptr);
  on3.session.accountSet = 3;
  EXPECT_TRUE(handler.MustWait(on3, Read()));
  // A session of the held set logging in to another set waits no longer than its login.
  EXPECT_FALSE(handler.MustWait(on3, Login("U01.secret.4.20240101.001")));
  CServerSocket on4(nullptr);
  on4.session.accountSet = 4;
  EXPECT_FALSE(handler.MustWait(on4, Read()));
  // Without a tool thread nothing waits.
  CSessionHandler plain{SessionServices{}};
  EXPECT_FALSE(plain.MustWait(on3, Read()));
}

}  // namespace
