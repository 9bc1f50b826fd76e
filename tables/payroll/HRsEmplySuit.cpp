#include "tables/payroll/HRsEmplySuit.h"

LEDGER_DEFINE_TABLE(HRsEmplySuit)
