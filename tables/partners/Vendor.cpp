#include "tables/partners/Vendor.h"

LEDGER_DEFINE_TABLE(Vendor)
