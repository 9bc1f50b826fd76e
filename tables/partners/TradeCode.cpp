#include "tables/partners/TradeCode.h"

LEDGER_DEFINE_TABLE(TradeCode)
