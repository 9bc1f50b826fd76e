/*
 * Defines the PurArrival table from the record its own header declares.
 */
#include "tables/purchasing/PurArrival.h"

LEDGER_DEFINE_TABLE(PurArrival)
