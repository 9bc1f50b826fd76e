#include "tables/partners/Customer.h"

LEDGER_DEFINE_TABLE(Customer)
