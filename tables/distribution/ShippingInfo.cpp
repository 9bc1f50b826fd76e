#include "tables/distribution/ShippingInfo.h"

LEDGER_DEFINE_TABLE(ShippingInfo)
