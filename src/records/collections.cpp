#include "records/collections.h"

#include "record_store/future_records.h"
#include "record_store/security_records.h"

namespace Zelvar2 {

namespace {

template <typename T>
using RecordMap = std::map<std::string, std::shared_ptr<ostrel::ContentNode<T>>>;

}  // namespace

void BindingCollections(pybind11::module_& m) {
  BindMap<RecordMap<ostrel::future::Order>>(m, "Orders");
  BindMap<RecordMap<ostrel::future::Trade>>(m, "Trades");
  BindMap<RecordMap<ostrel::future::Position>>(m, "Positions");
  BindMap<RecordMap<ostrel::security::Position>>(m, "SecurityPositions");
  BindMap<RecordMap<ostrel::security::Order>>(m, "SecuritiesOrders");
  BindMap<RecordMap<ostrel::security::Trade>>(m, "SecuritiesTrades");
}

}  // namespace Zelvar2
