// Contact persons of vendors.
#pragma once

#include "tables/record.h"

#define LEDGER_VendorContact_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(VenCode, 34) \
  TEXT(CompCode, 16) \
  TEXT(ContactPerson, 100) \
  TEXT(Sex, 2) \
  TEXT(Post, 16) \
  TEXT(Title, 20) \
  TEXT(Address, 200) \
  TEXT(BirthDay, 20) \
  TEXT(Phone, 40) \
  TEXT(Fax, 20) \
  TEXT(Memo, 100) \
  TEXT(Maker, 20) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(VendorContact, 1, "")
