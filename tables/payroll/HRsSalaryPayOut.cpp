#include "tables/payroll/HRsSalaryPayOut.h"

LEDGER_DEFINE_TABLE(HRsSalaryPayOut)
