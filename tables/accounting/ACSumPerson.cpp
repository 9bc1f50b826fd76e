#include "tables/accounting/ACSumPerson.h"

LEDGER_DEFINE_TABLE(ACSumPerson)
