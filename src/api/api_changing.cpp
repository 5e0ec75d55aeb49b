// ZvPythonApi: is_changing of records and collections: whether they changed since the previous
// wait_update returned, whichever core cycle changed them (DataFrames and their Series:
// api_series.cpp).
#include <pybind11/pybind11.h>

#include <stdexcept>

#include "api/api_impl.h"
#include "api/series_frame.h"
#include "common/common.h"
#include "common/list_items.h"
#include "common/quiet_call.h"

namespace py = pybind11;

namespace Zelvar2 {

namespace {

std::string TypeName(const py::object& obj) { return py::str(py::type::handle_of(obj).attr("__name__")); }

std::string TextAttr(const py::object& obj, const char* name) { return py::str(obj.attr(name)); }

// Whether a view counted a change since the update before the last wait_update ended.
template <typename T>
bool ViewChanged(const ViewPtr<T>& view, int64_t start) {
  return view && view->changed_version() > start;
}

template <typename T>
bool ViewChanged(const std::map<std::string, ViewPtr<T>>& views, const std::string& key, int64_t start) {
  auto it = views.find(key);
  return it != views.end() && ViewChanged(it->second, start);
}

// Whether the order record behind `obj` changed since `start` (a deleted one did not).
bool OrderChanged(const ZvBaseAccount& account, const py::object& obj, int64_t start) {
  using OrderNode = ostrel::ContentNode<ostrel::future::Order>;
  if (!account.order_status_view || !py::isinstance<OrderNode>(obj)) return false;
  const auto node = obj.cast<std::shared_ptr<OrderNode>>();
  return node && node->latest && node->change_version > start;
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

int64_t ZvPythonApi::UpdateStart() { return Core()->GetNodeDb()->readers.at(0)->update_start(); }

bool ZvPythonApi::IsChanging(py::object obj) {
  const int64_t start = UpdateStart();
  if (IsSeriesFrameObject(obj)) return IsFrameChanging(obj);
  const std::string type = TypeName(obj);
  if (type == "DataFrame" || type == "Series") return IsFrameChanging(obj);
  if (type == "Quote") return ViewChanged(quote_views, TextAttr(obj, "_key"), start);
  if (type == "Account") {
    auto account = FindAccount(obj);
    if (!account) throw py::key_error("账户对象异常: 属性 user_key 缺失或错误");
    return ViewChanged(account->account_views, TextAttr(obj, "_key"), start);
  }
  if (type == "Order") {
    auto account = FindAccount(obj);
    if (!account) throw py::key_error("委托单对象异常, 属性 user_key 缺失或错误");
    return OrderChanged(*account, obj, start);
  }
  if (type == "Orders" || type == "Trades" || type == "Positions") {
    if (TextAttr(obj, "_user_key").empty()) return false;
    auto account = FindAccount(obj);
    if (type == "Orders") {
      if (!account) throw py::key_error("委托单对象异常, 属性 user_key 缺失或错误");
      return ViewChanged(account->order_views,
                         account->user_key + "|" + std::to_string(UnitOf(*account, obj, "_unit_id")), start);
    }
    if (type == "Trades") {
      if (!account) throw py::key_error("成交对象异常, 属性 user_key 缺失或错误");
      return ViewChanged(account->trade_views,
                         account->user_key + "|" + std::to_string(UnitOf(*account, obj, "_unit_id")), start);
    }
    if (!account) throw py::key_error("持仓对象异常, 属性 user_key 缺失或错误");
    return ViewChanged(account->position_list_views,
                       account->user_key + "|" + std::to_string(UnitOf(*account, obj, "_unit_id")) + "|ALL", start);
  }
  if (type == "Position") {
    auto account = FindAccount(obj);
    if (!account) throw py::key_error("持仓对象异常, 属性 user_key 缺失或错误");
    return ViewChanged(account->position_views, TextAttr(obj, "_key"), start);
  }
  throw std::runtime_error("当前数据结构暂不支持 ischanging 用法.");
}

bool ZvPythonApi::IsChanging(py::object obj, py::str key) { return IsKeyChanging(obj, std::string(key)); }

bool ZvPythonApi::IsKeyChanging(const py::object& obj, const std::string& key) {
  const int64_t start = UpdateStart();
  if (IsSeriesFrameObject(obj)) return IsFrameChanging(obj, key);
  const std::string type = TypeName(obj);
  if (type == "DataFrame" || type == "Series") return IsFrameChanging(obj, key);
  if (type == "Quote") {
    return ViewChanged(quote_views, TextAttr(obj, "_key"), start) && FieldChanged(obj, key);
  }
  if (type == "Account") {
    auto account = FindAccount(obj);
    if (!account) throw py::key_error("账户对象异常: 账户信息缺失");
    return ViewChanged(account->account_views, TextAttr(obj, "_key"), start) && FieldChanged(obj, key);
  }
  if (type == "Order") {
    auto account = FindAccount(obj);
    if (!account) throw py::key_error("委托单对象异常, 委托单账户信息缺失.");
    return OrderChanged(*account, obj, start) && FieldChanged(obj, key);
  }
  if (type == "Position") {
    auto account = FindAccount(obj);
    if (!account) throw py::key_error("持仓对象异常: 账户信息缺失");
    return ViewChanged(account->position_views, TextAttr(obj, "_key"), start) && FieldChanged(obj, key);
  }
  return false;
}

bool ZvPythonApi::IsChanging(py::object obj, py::list keys) {
  for (const auto& item : ListItems(keys)) {
    if (IsKeyChanging(obj, TextQuietly(item))) return true;
  }
  CheckOpen();
  return false;
}

// The field as the previous wait_update left it against its latest value, read through the
// record's _get_<field>(previous) accessor.
bool ZvPythonApi::FieldChanged(const py::object& obj, const std::string& field) {
  const std::string name = "_get_" + field;  // looked up whole, a NUL in the field included
  const py::object before = CallMethodQuietly(obj, name, py::handle(Py_True));
  const py::object now = CallMethodQuietly(obj, name, py::handle(Py_False));
  if (PyFloat_Check(before.ptr()) && PyFloat_Check(now.ptr())) {
    // NaN on either side never compares equal, so a field NaN in both versions counts as changed.
    return !DoubleEqual(PyFloat_AS_DOUBLE(before.ptr()), PyFloat_AS_DOUBLE(now.ptr()));
  }
  const int differ = StoppingQuietlyAtExit([&] { return PyObject_RichCompareBool(before.ptr(), now.ptr(), Py_NE); });
  if (differ < 0) throw py::error_already_set();
  return differ != 0;
}

}  // namespace Zelvar2
