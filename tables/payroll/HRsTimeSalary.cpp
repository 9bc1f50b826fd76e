#include "tables/payroll/HRsTimeSalary.h"

LEDGER_DEFINE_TABLE(HRsTimeSalary)
