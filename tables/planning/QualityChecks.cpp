#include "tables/planning/QualityChecks.h"

LEDGER_DEFINE_TABLE(QualityChecks, 1, "QCCode,InvCode,Color,Strength,Sizes")
