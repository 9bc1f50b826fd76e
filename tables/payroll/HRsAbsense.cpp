#include "tables/payroll/HRsAbsense.h"

LEDGER_DEFINE_TABLE(HRsAbsense)
