#include "tables/partners/Customer.h"

LEDGER_DEFINE_TABLE(Customer, 2, "CompCode,CusName")
