// RecordStore: a record store of its own, driven from pytest like a core drives its store, whose
// live maps are handed out as zelvar2's collection classes (the maps an account's views keep).

#include <pybind11/pybind11.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/field_serializer.h"
#include "record_store/node_db.h"
#include "record_store/record_types.h"

namespace py = pybind11;

namespace {

namespace fu = ostrel::future;
namespace se = ostrel::security;

template <typename T>
using NodeMap = ostrel::NodeMapOf<T>;

// A record read from a dict through its JSON layout; "_user_key" (the owning account's key) and
// "unit_id", which not every layout lists, are set directly.
template <typename T>
std::shared_ptr<T> RecordFrom(const py::dict& spec) {
  const std::string text = py::module_::import("json").attr("dumps")(spec).cast<std::string>();
  Zelvar2::FieldSerializer s;
  if (!s.FromString(text)) throw py::value_error("not valid JSON: " + text);
  auto record = std::make_shared<T>();
  s.ToVar(*record);
  if (spec.contains("_user_key")) record->_user_key = spec["_user_key"].cast<std::string>();
  if (spec.contains("unit_id")) record->unit_id = spec["unit_id"].cast<int32_t>();
  return record;
}

class RecordStore {
 public:
  // Links the record under its own key; it shows after the next cycle.
  void Append(const std::string& type, const py::dict& record) {
    if (type == "future.Order") return Add<fu::Order>(record);
    if (type == "future.Trade") return Add<fu::Trade>(record);
    if (type == "future.Position") return Add<fu::Position>(record);
    if (type == "security.Order") return Add<se::Order>(record);
    if (type == "security.Trade") return Add<se::Trade>(record);
    if (type == "security.Position") return Add<se::Position>(record);
    throw py::value_error("RecordStore holds no records of type " + type);
  }

  // Links the deletion of the record under `key`; it shows after the next cycle.
  void Erase(const std::string& type, const std::string& key) {
    if (type == "future.Order") return void(db_->AppendDelete<fu::Order>(key));
    if (type == "future.Trade") return void(db_->AppendDelete<fu::Trade>(key));
    if (type == "future.Position") return void(db_->AppendDelete<fu::Position>(key));
    if (type == "security.Order") return void(db_->AppendDelete<se::Order>(key));
    if (type == "security.Trade") return void(db_->AppendDelete<se::Trade>(key));
    if (type == "security.Position") return void(db_->AppendDelete<se::Position>(key));
    throw py::value_error("RecordStore holds no records of type " + type);
  }

  // One update as a core cycle makes it: apply, publish, callbacks, release.
  size_t Cycle() {
    std::lock_guard<std::recursive_mutex> lock(db_->mutex());
    auto& reader = *db_->readers[0];
    reader.ClearViewChanges();
    const size_t applied = db_->ApplyPending(0);
    reader.PublishChanged();
    reader.RunChangeCallbacks();
    db_->ReleaseAppliedActions();
    return applied;
  }

  // The account's live maps: orders and trades of every unit (unit 0) or of one unit, keyed by
  // order id and exchange trade id; positions of one unit keyed by symbol.
  const NodeMap<fu::Order>& Orders(const std::string& user_key, int unit) {
    return View<fu::Order>(
        [user_key, unit](std::shared_ptr<const fu::Order> r) { return r->_user_key == user_key && (unit == 0 || r->unit_id == unit); },
        [](std::shared_ptr<const fu::Order> r) { return r->order_id; });
  }
  const NodeMap<fu::Trade>& Trades(const std::string& user_key, int unit) {
    return View<fu::Trade>(
        [user_key, unit](std::shared_ptr<const fu::Trade> r) { return r->_user_key == user_key && (unit == 0 || r->unit_id == unit); },
        [](std::shared_ptr<const fu::Trade> r) { return r->exchange_trade_id; });
  }
  const NodeMap<fu::Position>& Positions(const std::string& user_key, int unit) {
    return View<fu::Position>(
        [user_key, unit](std::shared_ptr<const fu::Position> r) { return r->_user_key == user_key && r->unit_id == unit; },
        [](std::shared_ptr<const fu::Position> r) { return r->symbol(); });
  }
  // The store's own maps of the securities records.
  template <typename T>
  const NodeMap<T>& StoreMap() {
    return db_->NodeMap<T>();
  }

 private:
  template <typename T>
  void Add(const py::dict& record) {
    db_->Append(RecordFrom<T>(record));
  }

  template <typename T>
  const NodeMap<T>& View(typename ostrel::NodeDbViewImpl<T>::Filter filter, typename ostrel::NodeDbViewImpl<T>::KeyFn key_fn) {
    auto view = db_->CreateView<T>(std::move(filter), std::move(key_fn));
    views_.push_back(view);
    return view->records();
  }

  std::shared_ptr<ostrel::NodeDb> db_ = std::make_shared<ostrel::NodeDb>();
  std::vector<std::shared_ptr<void>> views_;
};

}  // namespace

void BindRecordStoreKit(py::module_& m) {
  constexpr auto kRef = py::return_value_policy::reference_internal;
  py::class_<RecordStore>(m, "RecordStore",
                          "A record store driven like a core's: append or erase records, then cycle() to apply "
                          "and publish them. Its maps are zelvar2's collections, live and kept alive by the store.")
      .def(py::init<>())
      .def("append", &RecordStore::Append, py::arg("type"), py::arg("record"))
      .def("erase", &RecordStore::Erase, py::arg("type"), py::arg("key"))
      .def("cycle", &RecordStore::Cycle)
      .def("orders", &RecordStore::Orders, py::arg("user_key"), py::arg("unit") = 0, kRef)
      .def("trades", &RecordStore::Trades, py::arg("user_key"), py::arg("unit") = 0, kRef)
      .def("positions", &RecordStore::Positions, py::arg("user_key"), py::arg("unit") = 0, kRef)
      .def("stock_orders", &RecordStore::StoreMap<se::Order>, kRef)
      .def("stock_trades", &RecordStore::StoreMap<se::Trade>, kRef)
      .def("stock_positions", &RecordStore::StoreMap<se::Position>, kRef);
}
