#include "tables/partners/VendorProducts.h"

LEDGER_DEFINE_TABLE(VendorProducts)
