#include "tables/partners/CustomerClass.h"

LEDGER_DEFINE_TABLE(CustomerClass, 2, "CCName,CompCode")
