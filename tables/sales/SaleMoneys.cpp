/*
 * Defines the SaleMoneys table; SMCode and SRCode are ordinary columns beside IDKey.
 */
#include "tables/sales/SaleMoneys.h"

LEDGER_DEFINE_TABLE(SaleMoneys)
