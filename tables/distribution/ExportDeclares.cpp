#include "tables/distribution/ExportDeclares.h"

LEDGER_DEFINE_TABLE(ExportDeclares, 1, "EDCode,InvCode,Color,Strength,Sizes")
