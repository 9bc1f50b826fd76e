#include "tables/personnel/HRWorkReport.h"

LEDGER_DEFINE_TABLE(HRWorkReport)
