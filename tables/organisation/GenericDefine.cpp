#include "tables/organisation/GenericDefine.h"

LEDGER_DEFINE_TABLE(GenericDefine)
