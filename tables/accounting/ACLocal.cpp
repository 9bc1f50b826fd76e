#include "tables/accounting/ACLocal.h"

LEDGER_DEFINE_TABLE(ACLocal, 2, "CompCode,LocalName")
