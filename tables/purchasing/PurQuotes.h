// Purchase quote lines: one item in one colour, strength and size from one producer.
#pragma once

#include "tables/record.h"

#define LEDGER_PurQuotes_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26) \
  TEXT(PQCode, 20) \
  TEXT(InvCode, 30) \
  TEXT(Unit, 8) \
  DOUBLE(Qty) \
  TEXT(ArriDate, 20) \
  DOUBLE(Price) \
  DOUBLE(DisRate) \
  DOUBLE(Cost) \
  DOUBLE(TaxRate) \
  TEXT(OfferDate, 20) \
  TEXT(Color, 20) \
  TEXT(Strength, 20) \
  TEXT(Sizes, 20) \
  TEXT(ProducerCode, 16) \
  TEXT(updatetime, 20)

LEDGER_RECORD_CLASS(PurQuotes, 1, "PQCode,InvCode,Color,Strength,Sizes")
