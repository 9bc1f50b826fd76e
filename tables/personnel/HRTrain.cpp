#include "tables/personnel/HRTrain.h"

LEDGER_DEFINE_TABLE(HRTrain)
