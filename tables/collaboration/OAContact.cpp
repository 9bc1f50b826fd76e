#include "tables/collaboration/OAContact.h"

LEDGER_DEFINE_TABLE(OAContact)
