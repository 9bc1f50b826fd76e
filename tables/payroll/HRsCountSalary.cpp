#include "tables/payroll/HRsCountSalary.h"

LEDGER_DEFINE_TABLE(HRsCountSalary)
