// Stored documents, one entry per document code; the file transfer does not consult it.
#pragma once

#include "tables/record.h"

#define LEDGER_Document_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(DocCode, 16) \
  TEXT(DocName, 200) \
  TEXT(LocalName, 200) \
  TEXT(ServerName, 200) \
  TEXT(userid, 15) \
  TEXT(Status, 10) \
  TEXT(TransferStatus, 200) \
  TEXT(CompCode, 16) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(Document, 1, "")
