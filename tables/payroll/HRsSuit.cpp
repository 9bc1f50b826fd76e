#include "tables/payroll/HRsSuit.h"

LEDGER_DEFINE_TABLE(HRsSuit)
