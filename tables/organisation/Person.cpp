#include "tables/organisation/Person.h"

LEDGER_DEFINE_TABLE(Person)
