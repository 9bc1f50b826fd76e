// The personal address book: one contact card a row.
#pragma once

#include "tables/record.h"

#define LEDGER_OAContact_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(Type, 20) \
  TEXT(Name, 20) \
  TEXT(Sex, 2) \
  TEXT(Nationality, 14) \
  TEXT(Education, 10) \
  TEXT(BirthDay, 10) \
  TEXT(Post, 16) \
  TEXT(Profession, 20) \
  TEXT(PhoneHome, 40) \
  TEXT(PhoneOffice, 40) \
  TEXT(PhoneCell, 40) \
  TEXT(Email, 100) \
  TEXT(PersonWeb, 100) \
  TEXT(SignTime, 10) \
  TEXT(HomeAddress, 200) \
  TEXT(OfficeAddress, 200) \
  TEXT(PostCode, 16) \
  TEXT(Memo, 250) \
  TEXT(Reserved, 20) \
  TEXT(userid, 15) \
  TEXT(CompCode, 16) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(OAContact, 1, "")
