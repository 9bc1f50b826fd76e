#include "tables/system/Report2.h"

LEDGER_DEFINE_TABLE(Report2, 1, "text1,text2,text3,text4,text5")
