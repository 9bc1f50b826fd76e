#include "tables/partners/CustomerContact.h"

LEDGER_DEFINE_TABLE(CustomerContact)
