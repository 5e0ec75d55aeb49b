// ZvPythonApi: is_changing of records and collections, answered from what the latest update
// left in the views (DataFrames and their Series: api_series.cpp).
#include <pybind11/pybind11.h>

#include <stdexcept>

#include "api/api_impl.h"
#include "api/series_frame.h"
#include "common/common.h"

namespace py = pybind11;

namespace Zelvar2 {

namespace {

std::string TypeName(const py::object& obj) { return py::str(py::type::handle_of(obj).attr("__name__")); }

std::string TextAttr(const py::object& obj, const char* name) { return py::str(obj.attr(name)); }

template <typename T>
bool ViewChanged(const std::map<std::string, ViewPtr<T>>& views, const std::string& key) {
  auto it = views.find(key);
  return it != views.end() && it->second && !it->second->changed().empty();
}

template <typename T>
bool ViewChanged(const ViewPtr<T>& view) {
  return view && !view->changed().empty();
}

// The changed order of `unit` and `order_id` in the account's order-status view.
bool OrderChanged(const ZvBaseAccount& account, int unit, const std::string& order_id) {
  if (!account.order_status_view) return false;
  for (const auto& entry : account.order_status_view->changed()) {
    const auto& latest = entry.second ? entry.second->latest : nullptr;
    if (latest && latest->unit_id == unit && latest->order_id == order_id) return true;
  }
  return false;
}

// The unit a record or collection stands for: its own when the account has units on, else 0.
int UnitOf(const ZvBaseAccount& account, const py::object& obj, const char* attr) {
  return account.IsEnableTradeUnit() ? obj.attr(attr).cast<int>() : 0;
}

}  // namespace

std::shared_ptr<ZvBaseAccount> ZvPythonApi::FindAccount(const py::object& obj) const {
  auto it = accounts.find(TextAttr(obj, "_user_key"));
  return it == accounts.end() ? nullptr : it->second;
}

bool ZvPythonApi::IsChanging(py::object obj) {
  Core();
  if (IsSeriesFrameObject(obj)) return IsFrameChanging(obj);
  const std::string type = TypeName(obj);
  if (type == "DataFrame" || type == "Series") return IsFrameChanging(obj);
  if (type == "Quote") return ViewChanged(quote_views, TextAttr(obj, "_key"));
  if (type == "Account") {
    auto account = FindAccount(obj);
    if (!account) throw py::key_error("账户对象异常: 属性 user_key 缺失或错误");
    return ViewChanged(account->account_views, TextAttr(obj, "_key"));
  }
  if (type == "Order") {
    auto account = FindAccount(obj);
    if (!account) throw py::key_error("委托单对象异常, 属性 user_key 缺失或错误");
    return OrderChanged(*account, UnitOf(*account, obj, "unit_id"), TextAttr(obj, "order_id"));
  }
  if (type == "Orders" || type == "Trades" || type == "Positions") {
    if (TextAttr(obj, "_user_key").empty()) return false;
    auto account = FindAccount(obj);
    if (type == "Orders") {
      if (!account) throw py::key_error("委托单对象异常, 属性 user_key 缺失或错误");
      return ViewChanged(account->order_status_view);
    }
    if (type == "Trades") {
      if (!account) throw py::key_error("成交对象异常, 属性 user_key 缺失或错误");
      return ViewChanged(account->trade_views,
                         account->user_key + "|" + std::to_string(UnitOf(*account, obj, "_unit_id")));
    }
    if (!account) throw py::key_error("持仓对象异常, 属性 user_key 缺失或错误");
    return ViewChanged(account->position_views,
                       account->user_key + "|" + std::to_string(UnitOf(*account, obj, "_unit_id")) + "|ALL");
  }
  if (type == "Position") {
    auto account = FindAccount(obj);
    if (!account) throw py::key_error("持仓对象异常, 属性 user_key 缺失或错误");
    return ViewChanged(account->position_views, TextAttr(obj, "_key"));
  }
  throw std::runtime_error("当前数据结构暂不支持 ischanging 用法.");
}

bool ZvPythonApi::IsChanging(py::object obj, py::str key) {
  Core();
  if (IsSeriesFrameObject(obj)) return IsFrameChanging(obj, std::string(key));
  const std::string type = TypeName(obj);
  if (type == "DataFrame" || type == "Series") return IsFrameChanging(obj, std::string(key));
  if (type == "Quote") {
    return ViewChanged(quote_views, TextAttr(obj, "_key")) && IsPythonFieldEqual(obj, key);
  }
  if (type == "Account") {
    auto account = FindAccount(obj);
    if (!account) throw py::key_error("账户对象异常: 账户信息缺失");
    return ViewChanged(account->account_views, TextAttr(obj, "_key")) && IsPythonFieldEqual(obj, key);
  }
  if (type == "Order") {
    auto account = FindAccount(obj);
    if (!account) throw py::key_error("委托单对象异常, 委托单账户信息缺失.");
    return OrderChanged(*account, UnitOf(*account, obj, "unit_id"), TextAttr(obj, "order_id")) &&
           IsPythonFieldEqual(obj, key);
  }
  if (type == "Position") {
    auto account = FindAccount(obj);
    if (!account) throw py::key_error("持仓对象异常: 账户信息缺失");
    return ViewChanged(account->position_views, TextAttr(obj, "_key")) && IsPythonFieldEqual(obj, key);
  }
  return false;
}

bool ZvPythonApi::IsChanging(py::object obj, py::list keys) {
  for (const auto& item : keys) {
    if (IsChanging(obj, py::str(item))) return true;
  }
  Core();
  return false;
}

bool ZvPythonApi::IsPythonFieldEqual(const py::object& obj, const py::str& field) {
  py::object getter = obj.attr(py::str("_get_{}").format(field));
  py::object before = getter(true);
  py::object now = getter(false);
  if (py::isinstance<py::float_>(before)) {
    // NaN on either side never compares equal, so a field NaN in both versions counts as changed.
    return !DoubleEqual(before.cast<double>(), now.cast<double>());
  }
  return before.not_equal(now);
}

}  // namespace Zelvar2
