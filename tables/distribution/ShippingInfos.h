// Lines of shipping records: the sales dispatches a shipment carries.
#pragma once

#include "tables/record.h"

#define LEDGER_ShippingInfos_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(ShipInfoCode, 20) \
  TEXT(VouchType, 8) \
  TEXT(SDCode, 20) \
  TEXT(Memo1, 30) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(ShippingInfos, 1, "")
