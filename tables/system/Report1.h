// General-purpose report rows of the clients, keyed by a client-made text key.
#pragma once

#include "tables/record.h"

// The text columns are not interchangeable: text1 to text4 hold 200, text5 to text29 only 50. A
// value moved from text4 to text5 may no longer fit where the column is a VARCHAR.
#define LEDGER_Report1_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(idkey, 50) \
  TEXT(type, 10) \
  TEXT(text1, 200) \
  TEXT(text2, 200) \
  TEXT(text3, 200) \
  TEXT(text4, 200) \
  TEXT(text5, 50) \
  TEXT(text6, 50) \
  TEXT(text7, 50) \
  TEXT(text8, 50) \
  TEXT(text9, 50) \
  TEXT(text10, 50) \
  TEXT(text11, 50) \
  TEXT(text12, 50) \
  TEXT(text13, 50) \
  TEXT(text14, 50) \
  TEXT(text15, 50) \
  TEXT(text16, 50) \
  TEXT(text17, 50) \
  TEXT(text18, 50) \
  TEXT(text19, 50) \
  TEXT(text20, 50) \
  TEXT(text21, 50) \
  TEXT(text22, 50) \
  TEXT(text23, 50) \
  TEXT(text24, 50) \
  TEXT(text25, 50) \
  TEXT(text26, 50) \
  TEXT(text27, 50) \
  TEXT(text28, 50) \
  TEXT(text29, 50) \
  DOUBLE(dd1) \
  DOUBLE(dd2) \
  DOUBLE(dd3) \
  DOUBLE(dd4) \
  DOUBLE(dd5) \
  DOUBLE(dd6) \
  DOUBLE(dd7) \
  DOUBLE(dd8) \
  DOUBLE(dd9) \
  LONG(nn1) \
  LONG(nn2) \
  LONG(nn3) \
  LONG(nn4) \
  LONG(nn5) \
  LONG(nn6) \
  LONG(nn7) \
  LONG(nn8) \
  LONG(nn9) \
  TEXT(updatetime, 20)

// Only idkey is in the primary key, so rows with the same text1 to text5 can stand side by side
// under different idkeys.
LEDGER_RECORD_CLASS(Report1, 1, "text1,text2,text3,text4,text5")
