// Users of an account set, one row per user code and company.
#pragma once

#include "tables/record.h"

// userid and CompCode must stay in front, as the key is the first two columns; the same userid can
// then have a row in several companies.
#define LEDGER_UserInfo_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(userid, 15) \
  TEXT(CompCode, 16) \
  TEXT(username, 30) \
  TEXT(usertitle, 30) \
  TEXT(status, 10) \
  TEXT(active, 5) \
  TEXT(enterdate, 20) \
  TEXT(DepCode, 34) \
  TEXT(PersonCode, 16) \
  TEXT(userright, 20) \
  TEXT(usertype, 15) \
  TEXT(userpermit, 250) \
  TEXT(userlimit, 250) \
  TEXT(userpassword, 24) \
  TEXT(address1, 100) \
  TEXT(address2, 100) \
  TEXT(phone1, 40) \
  TEXT(phone2, 40) \
  TEXT(email1, 50) \
  TEXT(email2, 50) \
  TEXT(CompCodeList, 250) \
  BOOL(ListFlag) \
  TEXT(logontime, 20) \
  TEXT(exittime, 20) \
  TEXT(updatetime, 20)

// The primary key leaves out username, so the created table does not make it unique within a
// company.
LEDGER_RECORD_CLASS(UserInfo, 2, "CompCode,username")
