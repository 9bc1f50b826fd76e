#include "tables/payroll/HRsSalaryDetail.h"

LEDGER_DEFINE_TABLE(HRsSalaryDetail)
