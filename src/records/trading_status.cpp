// TradingStatus: one instrument's exchange trading status, a live view of the worker's entry.

#include <memory>

#include "records/record_bindings.h"
#include "records/record_class.h"
#include "records/trading_status.h"

namespace Zelvar2 {
namespace {

using records::Text;
using StatusPtr = std::shared_ptr<TradingStatus>;

}  // namespace

// Uses a shared_ptr holder, so the Python object and the worker hold one struct and each read sees
// the latest in-place update of trade_status.
void BindingTradingStatus(py::module_& m) {
  py::class_<TradingStatus, StatusPtr> c(m, "TradingStatus");
  c.def_property_readonly(
      "symbol",
      py::cpp_function([](const StatusPtr& s) { return s ? Text(s->symbol) : Text(""); }, py::is_method(c)),
      "合约代码");
  // The docstring describes the three values the header lists for trade_status.
  c.def_property_readonly(
      "trade_status",
      py::cpp_function([](const StatusPtr& s) { return s ? Text(s->trade_status) : Text(""); }, py::is_method(c)),
      "交易状态, 对于每个在交易所交易的品种，它在任意时刻都处于以下三种状态之一.\n\n      * AUCTIONORDERING : "
      "集合竞价报单, 允许用户报单, 报单不会立即成交, 而是等到集合竞价撮合阶段成交\n\n      * CONTINOUS : 连续交易. "
      "主要的交易时段\n\n      * NOTRADING : 非交易时段, 例如午休时间、收盘时间、集合竞价撮合. 不允许用户报单\n\n ");
}

}  // namespace Zelvar2
