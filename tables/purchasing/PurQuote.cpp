/*
 * Defines the PurQuote header table, keyed by PQCode alone.
 */
#include "tables/purchasing/PurQuote.h"

LEDGER_DEFINE_TABLE(PurQuote)
