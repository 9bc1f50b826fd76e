// The header of a quality check; its lines are the QualityChecks rows of its QCCode.
#pragma once

#include "tables/record.h"

#define LEDGER_QualityCheck_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(QCCode, 20) \
  TEXT(VouchType, 8) \
  TEXT(BusType, 20) \
  TEXT(ExtCode, 20) \
  TEXT(POCode, 20) \
  TEXT(MOCode, 20) \
  TEXT(QRCode, 20) \
  TEXT(VenCode, 34) \
  TEXT(CompCode, 16) \
  TEXT(DepCode, 34) \
  TEXT(PersonCode, 16) \
  TEXT(MotorCode, 50) \
  TEXT(QVDate, 20) \
  TEXT(Memo, 100) \
  TEXT(EnterDate, 20) \
  TEXT(ChangeDate, 50) \
  TEXT(Maker, 20) \
  TEXT(Verifier, 250) \
  TEXT(Changer, 20) \
  TEXT(Qualifier, 20) \
  LONG(Status) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(QualityCheck, 1, "")
