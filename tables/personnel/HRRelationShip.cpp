#include "tables/personnel/HRRelationShip.h"

LEDGER_DEFINE_TABLE(HRRelationShip)
