// The asset cards, one per asset code across the companies.
#pragma once

#include "tables/record.h"

#define LEDGER_FAAssetCard_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(AssetCode, 20) \
  TEXT(AssetName, 50) \
  TEXT(AssetStyle, 50) \
  TEXT(AssetCCode, 16) \
  TEXT(OldAssetCode, 20) \
  TEXT(StoreSite, 50) \
  TEXT(Prop1, 50) \
  TEXT(Prop2, 50) \
  TEXT(Prop3, 50) \
  TEXT(StatusCode, 16) \
  TEXT(DepCode, 34) \
  TEXT(ExtCode, 50) \
  TEXT(ExtName, 50) \
  TEXT(AddCode, 16) \
  TEXT(AddDate, 20) \
  TEXT(AddPeriod, 12) \
  TEXT(AddPerson, 20) \
  TEXT(DisposeCode, 16) \
  TEXT(DisposeDate, 20) \
  TEXT(DisposePeriod, 12) \
  TEXT(DisposePerson, 20) \
  TEXT(StartDate, 20) \
  DOUBLE(LifeValue) \
  LONG(LifeMonth) \
  DOUBLE(LifeWork) \
  TEXT(WorkUnit, 10) \
  DOUBLE(BV) \
  DOUBLE(DeprRate) \
  DOUBLE(DeprAmount) \
  TEXT(DeprCode, 16) \
  BOOL(DeprFlag) \
  LONG(BeginCount) \
  DOUBLE(BeginValue) \
  DOUBLE(BeginTotalDepr) \
  LONG(BeginTotalMonth) \
  DOUBLE(BeginTotalWork) \
  LONG(EndCount) \
  DOUBLE(EndValue) \
  DOUBLE(EndTotalDepr) \
  LONG(EndTotalMonth) \
  DOUBLE(EndTotalWork) \
  TEXT(Changer, 20) \
  BOOL(DocFlag) \
  TEXT(DocCode, 20) \
  TEXT(Memo, 200) \
  TEXT(CompCode, 16) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(FAAssetCard, 1, "")
