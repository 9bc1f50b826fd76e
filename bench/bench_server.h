// What the benchmarks that drive the real server set up through its administrator.
#pragma once

#include <string>

#include "platform/text.h"
#include "tables/system/Admin.h"
#include "tables/system/UserInfo.h"
#include "tests/support/record_message.h"
#include "tests/support/server_process.h"

namespace bench {

// Users prefix0 .. prefix(count - 1), password "pw", of level "user" in company 001, saved
// through the logged-in administrator `admin`; false at the first save not accepted.
inline bool AddUsers(testsupport::SessionClient& admin, const std::string& prefix, int count) {
  for (int i = 0; i < count; ++i) {
    CUserInfoRecord u;
    u.userid = prefix + std::to_string(i);
    u.CompCode = "001";
    u.username = u.userid;
    u.status = GBK_TEXT("正常");
    u.userright = "user";
    u.DepCode = "D1";
    u.userpassword = "pw";
    CMessageRecord reply;
    if (!admin.Request(testsupport::RecordMessage(u, "UR", "W1"), reply) || reply.dest != "Y") return false;
    admin.changes.clear();
  }
  return true;
}

// A login request of `text` ("user.password.set.date.company") from a client of version 1.03.
inline CMessageRecord LoginRequest(const std::string& text) {
  CAdminRecord admin;
  admin.testreqid = "1.03";
  admin.text = text;
  return testsupport::RecordMessage(admin, "AD", "LN");
}

// The text of a login's answer ("N", "Y:...").
inline std::string AdminText(const CMessageRecord& m) {
  CAdminRecord a;
  a.FromText(m);
  return a.text;
}

}  // namespace bench
