#include "tables/items/Producer.h"

LEDGER_DEFINE_TABLE(Producer)
