#include "tables/accounting/ACLocal.h"

LEDGER_DEFINE_TABLE(ACLocal)
