#include "tables/collaboration/OAWorkDiary.h"

LEDGER_DEFINE_TABLE(OAWorkDiary)
