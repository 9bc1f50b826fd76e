#include "tables/assets/FADeprRecord.h"

LEDGER_DEFINE_TABLE(FADeprRecord)
