// The cash boxes of each company; read by company and name.
#pragma once

#include "tables/record.h"

#define LEDGER_ACLocal_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(LocalCode, 20) \
  TEXT(CompCode, 16) \
  TEXT(LocalName, 50) \
  TEXT(Contact, 12) \
  TEXT(Phone, 40) \
  TEXT(Address, 30) \
  TEXT(ExchName, 8) \
  TEXT(Memo, 20) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(ACLocal, 2, "CompCode,LocalName")
