#include "tables/personnel/HREvaluate.h"

LEDGER_DEFINE_TABLE(HREvaluate)
