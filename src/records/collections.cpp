/*
 * Binds the six Python collection classes, each a BindMap over the store's node map for one record
 * type: futures orders, trades and positions, and their securities twins. The Python class names
 * are fixed here.
 */
#include "records/collections.h"

#include "record_store/future_records.h"
#include "record_store/security_records.h"

namespace Zelvar2 {

namespace {

template <typename T>
using RecordMap = ostrel::NodeMapOf<T>;

}  // namespace

void BindingOrders(pybind11::module_& m) { BindMap<RecordMap<ostrel::future::Order>>(m, "Orders"); }
void BindingTrades(pybind11::module_& m) { BindMap<RecordMap<ostrel::future::Trade>>(m, "Trades"); }
void BindingPositions(pybind11::module_& m) { BindMap<RecordMap<ostrel::future::Position>>(m, "Positions"); }
// The securities positions class is named SecurityPositions, unlike the SecuritiesOrders and
// SecuritiesTrades classes.
void BindingSecurityPositions(pybind11::module_& m) {
  BindMap<RecordMap<ostrel::security::Position>>(m, "SecurityPositions");
}
void BindingSecuritiesOrders(pybind11::module_& m) {
  BindMap<RecordMap<ostrel::security::Order>>(m, "SecuritiesOrders");
}
void BindingSecuritiesTrades(pybind11::module_& m) {
  BindMap<RecordMap<ostrel::security::Trade>>(m, "SecuritiesTrades");
}

}  // namespace Zelvar2
