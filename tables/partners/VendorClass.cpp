#include "tables/partners/VendorClass.h"

LEDGER_DEFINE_TABLE(VendorClass)
