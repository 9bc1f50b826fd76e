// Settings of the server and of the posting rules, per group, item and company.
#pragma once

#include "tables/record.h"

#define LEDGER_GlobalConfig_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(mainid, 20) \
  TEXT(subid, 20) \
  TEXT(CompCode, 16) \
  TEXT(content, 200) \
  TEXT(tt, 200) \
  DOUBLE(dd) \
  LONG(nn) \
  TEXT(Changer, 20) \
  TEXT(updatetime, 20)

// Written out rather than through LEDGER_RECORD_CLASS for its one extra operation. The
// copy assignment is the implicit one: header fields, then every column.
class CGlobalConfigRecord : public CTableRecord {
 public:
  CGlobalConfigRecord() : CTableRecord(&Desc()) {}
  static const TableDesc& Desc();
  LEDGER_TABLE_KEYS(GlobalConfig, 3, "")
  LEDGER_GlobalConfig_COLUMNS(LEDGER_MEMBER_TEXT_, LEDGER_MEMBER_LONG_, LEDGER_MEMBER_DOUBLE_,
                              LEDGER_MEMBER_BOOL_)

  // Clears the value columns (texts to one blank, numbers to 0); key and header stay.
  void ResetValues();
};
