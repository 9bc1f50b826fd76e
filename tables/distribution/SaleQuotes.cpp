#include "tables/distribution/SaleQuotes.h"

LEDGER_DEFINE_TABLE(SaleQuotes, 1, "SQCode,InvCode,Color,Strength,Sizes")
