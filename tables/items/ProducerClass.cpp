#include "tables/items/ProducerClass.h"

LEDGER_DEFINE_TABLE(ProducerClass)
