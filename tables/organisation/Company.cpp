#include "tables/organisation/Company.h"

LEDGER_DEFINE_TABLE(Company)
