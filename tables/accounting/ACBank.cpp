#include "tables/accounting/ACBank.h"

LEDGER_DEFINE_TABLE(ACBank)
