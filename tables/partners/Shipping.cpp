#include "tables/partners/Shipping.h"

LEDGER_DEFINE_TABLE(Shipping)
