#include "tables/personnel/HREmplyTrain.h"

LEDGER_DEFINE_TABLE(HREmplyTrain)
