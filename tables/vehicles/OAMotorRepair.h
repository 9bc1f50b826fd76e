// The repairs of the vehicles, one row per repair.
#pragma once

#include "tables/record.h"

// The order of the columns matters: the key count given to LEDGER_RECORD_CLASS takes columns from
// the top of this list.
#define LEDGER_OAMotorRepair_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(MotorCode, 16) \
  TEXT(DriverCode, 16) \
  TEXT(RepairDate, 20) \
  TEXT(FinishDate, 20) \
  TEXT(RepairPlace, 250) \
  DOUBLE(Distance) \
  TEXT(RepairItem, 50) \
  TEXT(ReplaceMaterial, 50) \
  TEXT(ToPerson, 40) \
  TEXT(BackPerson, 40) \
  DOUBLE(LaborFee) \
  DOUBLE(MaterialFee) \
  TEXT(BackupMaterial, 50) \
  DOUBLE(BackupMaterialCost) \
  TEXT(Status, 10) \
  TEXT(Memo, 250) \
  TEXT(CompCode, 16) \
  TEXT(updatetime, 20)

// With a key count of 1 the key is IDKey, so a vehicle may have many repairs.
LEDGER_RECORD_CLASS(OAMotorRepair, 1, "")
