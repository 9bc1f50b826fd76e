// What an accepted login fixes for a connection; the dispatcher, the change filter and
// the posting rules read it. Empty (account set 0) until the first accepted login.
#pragma once

#include <string>

struct SessionContext {
  int accountSet = 0;       // 1..19 once logged in; 0: no session
  std::string userId;       // UserInfo.userid
  std::string userName;     // UserInfo.username
  std::string userRight;    // the user's level; "一级" sees every company
  std::string compCode;     // the user's company
  std::string depCode;      // the user's department
  std::string userPermit;
  std::string userLimit;
  std::string compCodeList;
  unsigned char listFlag = 0;
  std::string syncDate;       // the client's last synchronisation date, as sent
  std::string previousLogon;  // UserInfo.logontime before this login
};
