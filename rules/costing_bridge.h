// What the postings ask of the stock costing: the FIFO and FILO cost layers (tables
// FIFOCost and FILOCost; each posted stock-in line adds one layer to each, each posted
// stock-out line consumes the layers of its company, warehouse and item, FIFOCost oldest
// first and FILOCost newest first) and the customer points. The costing rules own these
// operations; this is the one place where the postings reach them, on the gateway of the
// request. Each layer operation returns 1.
#pragma once

class CCurrentStockRecord;
class CCustomerRecord;
class CDbGateway;
class CGlobalConfigRecord;
class CRecordInRecord;
class CRecordInsRecord;
class CRecordOutRecord;
class CRecordOutsRecord;

namespace costing {

// Adds the layer of a stock-in line (replacing the one that the same line made before).
// `stock` is the item's current-stock row as the caller loaded it: FIFOCost is set to the
// line's unit cost when it is not positive, FILOCost always, and the row is then stored.
int AddFifoLayer(const CRecordInRecord& header, const CRecordInsRecord& line, CCurrentStockRecord& stock,
                 CDbGateway& gateway);
int AddFiloLayer(const CRecordInRecord& header, const CRecordInsRecord& line, CCurrentStockRecord& stock,
                 CDbGateway& gateway);

// Consumes the line's quantity from the layers of the header's company and the line's
// warehouse and item, marking a used-up layer "done" (the next consumption of the account
// set removes such layers); the layer that stops the walk sets the stock row's FIFOCost
// (FILOCost), which is then stored.
int ConsumeFifoLayers(const CRecordOutRecord& header, const CRecordOutsRecord& line, CCurrentStockRecord& stock,
                      CDbGateway& gateway);
int ConsumeFiloLayers(const CRecordOutRecord& header, const CRecordOutsRecord& line, CCurrentStockRecord& stock,
                      CDbGateway& gateway);

// Turns whole steps of the customer's accumulated amount (LRMoney) into points
// (LastMoney), or back, by the points rule (GlobalConfig "Customer" / "earn" / "001":
// content the amount of a step, tt its points); in the record only. 0, the customer
// unchanged, when the rule's step or points are below 1; else 1.
int AccrueCustomerPoints(CCustomerRecord& customer, const CGlobalConfigRecord& rule);

}  // namespace costing
