#include "tables/system/Report1.h"

LEDGER_DEFINE_TABLE(Report1, 1, "text1,text2,text3,text4,text5")
