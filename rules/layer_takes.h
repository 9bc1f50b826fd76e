// What each stock-out line took from the FIFO and FILO cost layers. A layer holds only
// what is left in it, so the postings note every take of a line in a table of their own
// (CostLayerTake, beside the layers; no client names it), and the un-posting of the line
// gives the takes back to the layers at the costs they were taken at. Deleting a stock-out
// thus restores the layers, and writing it again consumes once, not twice.
#pragma once

#include <memory>
#include <vector>

#include "tables/record.h"

class CDbGateway;
class CRecordOutRecord;
class CRecordOutsRecord;

#define LEDGER_CostLayerTake_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(OutKey, 26)                                             \
  TEXT(LayerTable, 8)                                          \
  TEXT(IDKey, 26)                                              \
  TEXT(ROCode, 20)                                             \
  TEXT(RICode, 20)                                             \
  TEXT(CompCode, 16)                                           \
  TEXT(WhCode, 16)                                             \
  TEXT(InvCode, 30)                                            \
  TEXT(EnterTime, 20)                                          \
  DOUBLE(Qty)                                                  \
  DOUBLE(Cost)                                                 \
  TEXT(updatetime, 20)

// One take: the stock-out line (OutKey, its IDKey), the layer table ("FIFOCost" or
// "FILOCost") and the layer (IDKey, the stock-in line's); the layer's company, warehouse,
// item and posting time as they were when it was taken from, the quantity taken (negative
// when a negative issue added to the layer) and the layer's unit cost.
LEDGER_RECORD_CLASS(CostLayerTake, 3, "")

// The live layers of both tables that a stock-out line's consumption may take from, read
// before the consumption runs.
struct LayerSight {
  std::vector<std::unique_ptr<CTableRecord>> fifo;
  std::vector<std::unique_ptr<CTableRecord>> filo;
};
LayerSight SightLayers(CDbGateway& gateway, const CRecordOutRecord& header, const CRecordOutsRecord& line);

// Compares the layers seen before the consumption with what they hold now and notes the
// difference as the line's takes (added to takes it made before).
void NoteTakes(CDbGateway& gateway, const CRecordOutsRecord& line, const LayerSight& before);

// Gives the line's takes back to the layers of one table and forgets them. A layer that is
// used up lives again with what the line took; a layer that was made anew since (its
// stock-in line posted again) or whose stock-in line is gone gets nothing back.
int GiveBackFifoTakes(CDbGateway& gateway, const CRecordOutsRecord& line);
int GiveBackFiloTakes(CDbGateway& gateway, const CRecordOutsRecord& line);
