// What each stock-out line took from the FIFO and FILO cost layers. A layer holds only
// what is left in it, so the postings note every take of a line in a table of their own
// (CostLayerTake, beside the layers; no client names it), and the un-posting of the line
// gives the takes back to the layers at the costs they were taken at. Deleting a stock-out
// thus restores the layers, and writing it again consumes once, not twice.
//
// The layers follow their stock-in line: posted again (written again, or its document), the
// line makes its layers with its quantity less what the issues still posted took from
// them, at the EnterTime they took from, so that those takes go back to them. An older
// server made the layers anew at each posting: each posting of a stock-in line noted in
// CostLayerMade a mark above the line's mark before, and each take keeps the mark of its
// layer's line as it was when taken: a take whose mark is below its line's was drawn on an
// earlier generation, whatever the clock did in between (a step back, a restart), and is
// never given back. A take noted by an older server still carries the time it was noted,
// which is above its line's mark. Marks are no longer raised: a line keeps the one it has.
//
// The same row keeps the place of a saved stock-in line among the lines of its document:
// the mark it got when it was first saved since it was stored, which writing it again
// keeps. An ODBC database keeps no order of rows, and the un-post of a document undoes its
// lines in the order they were written (the order of the rows' ids on SQLite, which a row
// written again keeps too).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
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
  TEXT(updatetime, 20)                                         \
  TEXT(Mark, 20)

// One take: the stock-out line (OutKey, its IDKey), the layer table ("FIFOCost" or
// "FILOCost") and the layer (IDKey, the stock-in line's); the layer's company, warehouse,
// item and posting time as they were when it was taken from, the quantity taken (negative
// when a negative issue added to the layer), the layer's unit cost, and the mark of
// the layer's stock-in line when the take was noted (blank in a row noted before marks
// were kept: oldest of all).
LEDGER_RECORD_CLASS(CostLayerTake, 3, "")

#define LEDGER_CostLayerMade_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(IDKey, 26)                                              \
  TEXT(Mark, 20)                                               \
  TEXT(FirstMark, 20)

// When the two layers of a stock-in line (IDKey) were last made: the mark of its last
// posting (blank: never posted since marks were kept). A line without a row was last
// posted before marks were kept. FirstMark: the line's place, the mark of its first save
// since it was stored; zeros once its un-post ended the place; blank in a row noted
// before places were kept, whose line is placed by Mark.
LEDGER_RECORD_CLASS(CostLayerMade, 1, "")

// A new mark: a fixed-width decimal text, greater than `after` and than every mark this
// process made before (the microseconds of the clock, moved on where needed), so that the
// lines of a document get theirs in the order they are written.
std::string NewLayerMark(int64_t after = 0);
// The mark's value; 0 for a blank one.
int64_t LayerMarkValue(const std::string& mark);

// Notes that the posting of the stock-in line has just made its two layers: a line keeps
// the mark it has, as its layers made again are the ones the issues took from (a line
// without one has none). A line without a place is placed.
void NoteLayersMade(CDbGateway& gateway, const std::string& in_key);
// Notes that a stock-in line that does not post was saved: placed unless it has a place.
void NoteLinePlaced(CDbGateway& gateway, const std::string& in_key);
// Ends the place of a stock-in line whose row goes (deleted by itself or with its
// document): saved anew, it comes after the lines stored then. Its mark stays, for the
// takes drawn on its layers. ForgetLinePlaces ends those of the lines that a selection of
// IDKeys picks.
void ForgetLinePlace(CDbGateway& gateway, const std::string& in_key);
void ForgetLinePlaces(CDbGateway& gateway, const std::string& in_keys_select,
                      const std::vector<plat::db::Value>& params);
// The marks of the stock-in lines' last postings, in their order, read at once; 0 for a
// line that has none noted.
std::vector<int64_t> LayersMadeMarks(CDbGateway& gateway, const std::vector<std::string>& in_keys);
// The places of the stock-in lines, in their order, read at once; 0 for a line that has
// none.
std::vector<int64_t> LinePlaces(CDbGateway& gateway, const std::vector<std::string>& in_keys);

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

// What the stock-out lines still posted took from the layer of the stock-in line `in_key`
// in `table` ("FIFOCost" or "FILOCost") of a company, warehouse and item, as the layer
// stands (not an earlier generation of it): the quantity, the layer's EnterTime as they
// took from it (empty when none did) and the codes of their documents.
struct LayerTaken {
  double qty = 0;
  std::string enter_time;
  std::vector<std::string> issues;
};
LayerTaken TakenFrom(CDbGateway& gateway, const char* table, const std::string& in_key, const std::string& company,
                     const std::string& warehouse, const std::string& item);

// Gives the line's takes back to the layers of one table and forgets them. A layer that is
// used up lives again with what the line took; a layer that was made anew since (its
// stock-in line posted again: noted so after the take, or with another EnterTime) or whose
// stock-in line is gone gets nothing back.
int GiveBackFifoTakes(CDbGateway& gateway, const CRecordOutsRecord& line);
int GiveBackFiloTakes(CDbGateway& gateway, const CRecordOutsRecord& line);
