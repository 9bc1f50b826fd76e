#include "tables/personnel/HRWorkExp.h"

LEDGER_DEFINE_TABLE(HRWorkExp)
