#include "tables/distribution/ShippingInfos.h"

LEDGER_DEFINE_TABLE(ShippingInfos)
