// Stock-in documents (goods receipts): one header per document, its lines in RecordIns.
#pragma once

#include "tables/record.h"

// Memo holds 30 here against 100 in the sales invoice and order headers, so a memo copied from
// those may not fit a VARCHAR column.
#define LEDGER_RecordIn_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(RICode, 20) \
  TEXT(VouchType, 8) \
  TEXT(BusType, 20) \
  TEXT(RdType, 8) \
  TEXT(ExtCode, 20) \
  TEXT(OrderCode, 20) \
  TEXT(BillCode, 20) \
  TEXT(CompCode, 16) \
  TEXT(DepCode, 34) \
  TEXT(PersonCode, 16) \
  TEXT(CusCode, 34) \
  TEXT(VenCode, 34) \
  TEXT(PurType, 8) \
  TEXT(SaleType, 8) \
  TEXT(Source, 10) \
  TEXT(Batch, 20) \
  TEXT(Handler, 20) \
  TEXT(Memo, 30) \
  TEXT(EnterDate, 20) \
  TEXT(ChangeDate, 50) \
  TEXT(Maker, 20) \
  TEXT(Verifier, 250) \
  TEXT(Changer, 20) \
  TEXT(Accounter, 20) \
  TEXT(Qualifier, 20) \
  LONG(Status) \
  TEXT(updatetime, 20)

// RICode alone is the key; OrderCode and BillCode may repeat across documents.
LEDGER_RECORD_CLASS(RecordIn, 1, "")
