#include "tables/payroll/HRsSuitItem.h"

LEDGER_DEFINE_TABLE(HRsSuitItem)
