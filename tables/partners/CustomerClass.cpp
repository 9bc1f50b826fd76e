#include "tables/partners/CustomerClass.h"

LEDGER_DEFINE_TABLE(CustomerClass)
