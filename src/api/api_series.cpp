// Tick and K-line series of ZvPythonApi: the tables, their subscriptions and first waits, the
// refresh once per cycle, their DataFrames, and is_changing of DataFrames and their Series.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "api/api_impl.h"
#include "api/arguments.h"
#include "api/kline.h"
#include "api/series_frame.h"
#include "api/tick_wrapper.h"
#include "common/common.h"
#include "common/globals.h"
#include "record_store/commands.h"
#include "web_gui/subscribed_instrument.h"

namespace py = pybind11;

namespace Zelvar2 {

namespace {

// Sixty seconds in nanoseconds, compared against differences of MonotonicNs readings in both
// first-data waits.
constexpr int64_t kFirstDataLimitNs = 60000000000LL;

int64_t MonotonicNs() {
  // Uses steady_clock, so changing the wall clock neither cuts a wait short nor stretches it.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The first waits hold the interpreter lock while they poll the core; Ctrl+C still ends them.
void CheckSignals() {
  if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

}  // namespace

// The symbol is checked before the length. A table already cached for the symbol is returned
// whatever data_length is asked for: a call with 100 followed by one with 200 gets the 100-row
// table.
std::shared_ptr<TickWrapper> ZvPythonApi::GetTickSerial(const std::string& symbol, int data_length) {
  const auto& core = Core();
  EnsureInsValid(symbol);
  if (data_length < 1)
    throw std::invalid_argument("Tick 数据序列长度 " + std::to_string(data_length) + " 错误, 请检查序列长度是否填写正确.");
  auto found = tick_serials.find(symbol);
  if (found != tick_serials.end()) return found->second;

  // The table is stored in tick_serials before the request is sent, so even when the request
  // fails, later calls get this cached table back without sending a new request.
  subscribe_symbol->TickAppend(symbol, 0);
  auto table = std::make_shared<TickWrapper>(data_length);
  tick_serials[symbol] = table;

  auto command = std::make_shared<ostrel::md::SubscribeChartLatest>();
  command->timeout_ms = ostrel::kCommandTimeoutMs;
  command->symbols = {symbol};
  // Appending NextRequestId keeps each chart_id distinct, even for repeated subscriptions to the
  // same symbol.
  command->chart_id = "zelvar2_sub_tick_" + TrimSymbol(symbol) + NextRequestId();
  command->duration = 0;
  command->view_width = data_length;
  ostrel::SyncRequest(core, command);
  // A failed subscription is only logged at info level, and the caller gets the table with
  // whatever it holds, without any wait.
  if (command->result_code != 0) {
    logger.With("level", "info").With("msg", "req_subscribe_tick failed").Emit(structlog::LogLevel::Info);
    return table;
  }
  const int64_t start = MonotonicNs();
  // Until the first tick, or the market's answer that nothing of the contract has traded yet.
  while (table->last_id == -1 && !(table->series && ostrel::md::SeriesAnswered(*table->series))) {
    // Raises after sixty seconds without a first tick and without an answer that the contract has
    // not traded.
    if (MonotonicNs() - start > kFirstDataLimitNs)
      throw std::runtime_error("获取 " + symbol + " 的 Tick 超时, 请检查客户端及网络是否正常.");
    // Each pass processes pending core work, then looks the series up again, since it may only
    // appear after that processing.
    core->RunOnce(0);
    CheckSignals();
    CheckOpen();  // closed by another thread meanwhile
    table->series = core->GetSeriesStore()->root->tick_root->Find(symbol);
    table->RefreshFromSeries();
  }
  return table;
}

std::shared_ptr<Kline> ZvPythonApi::GetKlineSerial(const py::object& symbol, int duration_seconds, int data_length,
                                                   std::function<void(std::shared_ptr<ostrel::UserCommand>)> callback) {
  const auto& core = Core();
  if (data_length < 1) throw std::invalid_argument("K 线数据序列长度错误, 请检查参数是否填写正确.");
  // Accepts any duration of one second up to one day, and whole multiples of a day beyond that:
  // 60, 86400 and 172800 pass, while 0 and 90000 throw.
  if (duration_seconds < 1 || (duration_seconds > 86400 && duration_seconds % 86400 != 0))
    throw std::invalid_argument("K 线数据周期 " + std::to_string(duration_seconds) + " 错误, 请检查参数是否填写正确.");
  std::vector<std::string> symbols;
  if (py::isinstance<py::str>(symbol)) {
    symbols.push_back(symbol.cast<std::string>());
  } else if (py::isinstance<py::list>(symbol)) {
    for (const auto& item : symbol) {
      if (!py::isinstance<py::str>(item))
        throw std::runtime_error("Unable to cast Python instance to C++ type (compile in debug mode for details)");
      symbols.push_back(item.cast<std::string>());
    }
  } else {
    throw ArgumentTypeError("symbol", "a str or a list of str", symbol);
  }
  for (const auto& s : symbols) EnsureInsValid(s);

  // The key joins the symbols and the duration, e.g. "SHFE.cu2201_DCE.m2205_60". The same symbols
  // in another order therefore make a separate table, and an empty list gives the key "60".
  std::string key;
  for (const auto& s : symbols) key += s + "_";
  key += std::to_string(duration_seconds);
  auto found = kline_serials.find(key);
  if (found != kline_serials.end()) return found->second;

  auto table = std::make_shared<Kline>(duration_seconds, data_length, symbols);
  kline_serials[key] = table;
  // No symbol: a table without columns, ready at once; there is nothing to subscribe.
  if (symbols.empty()) return table;
  // Read before subscribing, so FetchedAfterChange can later compare it with UpdateStart.
  table->prior_version = table->NewestSeriesVersion(*core->GetSeriesStore()->root->kline_root);
  // The duration is widened to long before multiplying, so 86400 seconds times kNsPerSecond is
  // computed in the wider type instead of int.
  subscribe_symbol->klineAppend(symbols, static_cast<long>(duration_seconds) * kNsPerSecond);

  auto command = std::make_shared<ostrel::md::SubscribeChartLatest>();
  command->timeout_ms = ostrel::kCommandTimeoutMs;
  command->symbols = symbols;
  command->chart_id = "zelvar2_sub_kline_" + NextRequestId();
  command->duration = static_cast<int64_t>(duration_seconds) * kNsPerSecond;
  command->view_width = data_length;
  // A supplied callback sends the command in place of SyncRequest. result_code is checked right
  // after either path.
  if (callback) {
    callback(command);
  } else {
    ostrel::SyncRequest(core, command);
  }
  if (command->result_code != 0) {
    logger.With("level", "info").With("msg", "req_subscribe_kline failed").Emit(structlog::LogLevel::Info);
    return table;
  }
  const int64_t start = MonotonicNs();
  // Waits on the table's own readiness test. The K-line root is reassigned on each pass before
  // RunOnce reads it.
  while (!table->IsReady()) {
    if (MonotonicNs() - start > kFirstDataLimitNs)
      throw std::runtime_error("获取  (" + std::to_string(duration_seconds) + ") 的K线超时，请检查客户端及网络是否正常.");
    core->RunOnce(0);
    CheckSignals();
    CheckOpen();  // closed by another thread meanwhile
    table->chart = core->GetSeriesStore()->root->kline_root;
    table->RunOnce();
  }
  return table;
}

py::object ZvPythonApi::GetDataFrame(const std::string& df_type, const std::string& key, int rows, int cols,
                                     std::vector<double>& data, const py::list& columns, py::object& owner) {
  // rows and cols are cast to size_t, so a negative count becomes a huge value. The frame receives
  // a raw pointer into `data` together with `owner`.
  return MakeSeriesDataFrame(df_type, key, static_cast<size_t>(rows), static_cast<size_t>(cols), data.data(),
                             columns, owner);
}

void ZvPythonApi::RefreshSeries() {
  // Brings every held tick table and K-line table up to date in one pass, ticks first.
  for (auto& entry : tick_serials) entry.second->RefreshFromSeries();
  for (auto& entry : kline_serials) entry.second->RunOnce();
}

bool ZvPythonApi::IsFrameChanging(const py::object& obj) {
  // The key and type are read from attributes named by FrameKeyName and FrameTypeName, and each is
  // converted with str().
  const std::string key = py::str(obj.attr(FrameKeyName()));
  const std::string df_type = py::str(obj.attr(FrameTypeName()));
  if (df_type == "tick") {
    auto table = tick_serials.find(key);
    if (table == tick_serials.end() || !table->second->series) return false;
    // A tick frame counts as changing when its series version is newer than UpdateStart. A table
    // with no series yet reports false.
    return table->second->series->version > UpdateStart();
  }
  // A frame of another API object, or of a table this one does not hold: no change.
  auto table = kline_serials.find(key);
  // A K-line frame is changing if the table reports a change, or if it was fetched after
  // UpdateStart.
  return table != kline_serials.end() && (table->second->IsChanging(nullptr) || FetchedAfterChange(*table->second));
}

bool ZvPythonApi::IsFrameChanging(const py::object& obj, const std::string& column) {
  const std::string df_type = py::str(obj.attr(FrameTypeName()));
  // Tick frames have no per-column test, so the column is ignored and the whole-frame answer is
  // used.
  if (df_type == "tick") return IsFrameChanging(obj);
  const std::string key = py::str(obj.attr(FrameKeyName()));
  auto table = kline_serials.find(key);
  if (table == kline_serials.end()) return false;
  const Kline& t = *table->second;
  // The fetched-after-change case applies only to columns the table actually has; an unknown
  // column name gives false on that branch.
  return t.IsChanging(&column) ||
         (FetchedAfterChange(t) && std::find(t.columns.begin(), t.columns.end(), column) != t.columns.end());
}

// A table fetched after its series changed counts that change: its refreshes compare with what
// it showed when fetched.
bool ZvPythonApi::FetchedAfterChange(const Kline& table) { return table.prior_version > UpdateStart(); }

py::object GetTickSerialFrame(py::object self, const std::string& symbol, int data_length) {
  auto& api = self.cast<ZvPythonApi&>();
  auto table = api.GetTickSerial(symbol, data_length);
  // The frame is built from the table's current row_count and the fixed tick column count, with
  // self as its owner.
  return api.GetDataFrame("tick", symbol, table->row_count, static_cast<int>(TickWrapper::kColumnCount), table->data,
                          py::cast(table->columns), self);
}

py::object GetKlineSerialFrame(py::object self, py::object symbol, int duration_seconds, int data_length) {
  auto& api = self.cast<ZvPythonApi&>();
  // A null callback makes GetKlineSerial send its request through SyncRequest.
  auto table = api.GetKlineSerial(symbol, duration_seconds, data_length, nullptr);
  return table->GetDataFrame(self);
}

}  // namespace Zelvar2
