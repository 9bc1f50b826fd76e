#include "tables/organisation/Department.h"

LEDGER_DEFINE_TABLE(Department)
