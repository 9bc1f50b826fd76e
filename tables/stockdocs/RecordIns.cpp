#include "tables/stockdocs/RecordIns.h"

LEDGER_DEFINE_TABLE(RecordIns, 1, "RICode,WhCode,InvCode,Color,Strength,Sizes")
