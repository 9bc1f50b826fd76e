// The open-order stock: CurrentStock rows of the pseudo-warehouses "PurOrder", "ManuOrder"
// and "SaleOrder" hold, per item, what the purchase, production and sales orders still
// have to receive or dispatch. Rebuilding one sets its rows of every company to 0 and
// writes, under company "001", each item's ordered total less its done total over the
// order lines whose two quantities differ.
#pragma once

class CDbGateway;

// From PurOrders (Qty less RecvQty).
void CalcPendingPurOrder(CDbGateway& gateway);
// From ManuOrders (Qty less RecvQty).
void CalcPendingManuOrder(CDbGateway& gateway);
// From SaleOrders (Qty less DispQty).
void CalcPendingSaleOrder(CDbGateway& gateway);

// What the menu's two commands do, each in one transaction: the quantities still to be
// received (purchase, then production orders) or still to be dispatched (sales orders).
void CalcPendingIn(CDbGateway& gateway);
void CalcPendingOut(CDbGateway& gateway);
