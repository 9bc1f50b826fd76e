#include "tables/distribution/ShippingInfo.h"

LEDGER_DEFINE_TABLE(ShippingInfo, 1, "CompCode,ShipCode,ShipDate,ShipNum")
