/*
 * Defines the PurQuotes line table, keyed by IDKey alone.
 */
#include "tables/purchasing/PurQuotes.h"

LEDGER_DEFINE_TABLE(PurQuotes)
