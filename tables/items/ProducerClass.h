// Producer classes of each company.
#pragma once

#include "tables/record.h"

#define LEDGER_ProducerClass_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(PCCode, 16) \
  TEXT(CompCode, 16) \
  TEXT(PCName, 20) \
  LONG(Grade) \
  BOOL(EndFlag) \
  TEXT(Memo, 100) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(ProducerClass, 2, "PCName,CompCode")
