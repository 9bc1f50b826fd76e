#include "tables/stockdocs/RecordOuts.h"

LEDGER_DEFINE_TABLE(RecordOuts, 1, "ROCode,WhCode,InvCode,Color,Strength,Sizes")
