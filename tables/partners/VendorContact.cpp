#include "tables/partners/VendorContact.h"

LEDGER_DEFINE_TABLE(VendorContact)
