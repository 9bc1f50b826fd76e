// The asset classes of each company, sent to the clients after login.
#pragma once

#include "tables/record.h"

#define LEDGER_FAAssetClass_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(AssetCCode, 16) \
  TEXT(CompCode, 16) \
  TEXT(AssetCName, 40) \
  LONG(Grade) \
  BOOL(EndFlag) \
  TEXT(Memo, 100) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(FAAssetClass, 2, "AssetCName,CompCode")
