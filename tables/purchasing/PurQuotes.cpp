#include "tables/purchasing/PurQuotes.h"

LEDGER_DEFINE_TABLE(PurQuotes, 1, "PQCode,InvCode,Color,Strength,Sizes")
