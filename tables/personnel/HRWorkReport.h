// The work reports of the employees, one row per report.
#pragma once

#include "tables/personnel/PersonnelColumns.h"
#include "tables/record.h"

#define LEDGER_HRWorkReport_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  LEDGER_EMPLOYEE_ROW_HEAD(TEXT) \
  TEXT(WorkDate, 50) \
  TEXT(CusName, 60) \
  TEXT(ContactPerson, 100) \
  TEXT(PersonTitle, 100) \
  TEXT(Phone, 40) \
  TEXT(CompanyField, 70) \
  TEXT(CompanyProp1, 200) \
  TEXT(CompanyProp2, 200) \
  TEXT(BeginTime, 10) \
  TEXT(EndTime, 10) \
  TEXT(WorkSummery1, 200) \
  TEXT(WorkSummery2, 200) \
  TEXT(Memo, 250) \
  DOUBLE(CommuteFee) \
  DOUBLE(OtherFee) \
  TEXT(Maker, 20) \
  TEXT(Verifier1, 40) \
  TEXT(Verifier2, 40) \
  LONG(Status) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(HRWorkReport, 1, "")
