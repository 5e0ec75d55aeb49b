// ZvPythonApi: instrument queries, option ladders, the symbol information table, trading units
// and margin rates.
#include <pybind11/stl.h>

#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/api_impl.h"
#include "accounts/zv_ctp.h"
#include "api/arguments.h"
#include "api/option_ladder.h"
#include "common/common.h"
#include "common/quiet_call.h"
#include "common/field_mapping.h"
#include "common/globals.h"
#include "common/instrument_serializer.h"
#include "ostrel/time.h"
#include "ostrel/trade_unit_store.h"
#include "record_store/commands.h"

namespace py = pybind11;

namespace Zelvar2 {

namespace {

using Instrument = ostrel::md::Instrument;
using InstrumentPtr = std::shared_ptr<const Instrument>;
using ostrel::md::ProductClass;

// Raised for a trading unit below 0 or above 99, and for an int too large for a C++ int.
const char* const kUnitRefused = "交易单元指定错误, 交易单元仅支持 1 - 99 中的数字类型.";

// None: no test; anything else its truth value (TypeError naming `name` otherwise).
std::optional<bool> TriState(const py::object& value, const char* name) {
  // None becomes an empty optional, which Matches treats as accepting every record.
  if (value.is_none()) return std::nullopt;
  return ArgumentAs<bool>(value, name, "True, False or None");
}

// An empty `wanted` passes any value. For example, wanted=false and actual=true is rejected, while
// wanted=nullopt with either value passes.
bool Matches(const std::optional<bool>& wanted, bool actual) { return !wanted || *wanted == actual; }

// The class named by `text`, or std::invalid_argument when the table has no such name.
ProductClass InsClassOf(const std::string& text) {
  // A name missing from g_ins_class raises here, before any subscription or view is built.
  auto value = g_ins_class.Find(text);
  if (!value) throw std::invalid_argument("合约类型 ins_class 错误: \"" + text + "\" 不是支持的合约类型.");
  return *value;
}

// 0 for the empty text (no test), else the class named; std::invalid_argument for other names.
int32_t OptionClassOf(const std::string& text) {
  // 0 is the value OptionFilter reads as "no option-class test", so the empty text selects both
  // classes.
  if (text.empty()) return 0;
  auto value = g_option_class_mapping.Find(text);
  if (!value) throw std::invalid_argument("期权类型 option_class 错误: \"" + text + "\" 应为 \"CALL\" 或 \"PUT\".");
  return static_cast<int32_t>(*value);
}

// A record counts as trading at night whenever its night session text is non-empty, whatever that
// text holds.
bool HasNight(const Instrument& r) { return !r.trading_time_night.empty(); }

// The text of instrument_id after its first "." (the product of a CONT or INDEX record).
std::string AfterFirstDot(const std::string& text) {
  // Only the first dot splits, so "A.B.C" gives "B.C". Text without a dot gives "", which never
  // equals a non-empty product_id.
  auto dot = text.find('.');
  return dot == std::string::npos ? std::string() : text.substr(dot + 1);
}

// The published version of the record an instrument's underlying link points to, or null.
InstrumentPtr PublishedUnderlying(const Instrument& r) {
  // Both the key and the node must be present. A node whose snapshot is still null also yields
  // null, so callers treat "not yet published" like "no link".
  if (r.underlying_symbol.key.empty() || !r.underlying_symbol.node) return nullptr;
  return r.underlying_symbol.node->snapshot;
}

// Option tests shared by the option queries; `strike_price` and `expired` are optional.
struct OptionFilter {
  std::string underlying_symbol;
  int32_t option_class = 0;
  int exercise_year = 0;
  int exercise_month = 0;
  std::optional<double> strike_price;
  std::optional<bool> expired;
  std::optional<bool> has_a;

  bool operator()(const InstrumentPtr& r) const {
    // Only OPTION records with an underlying link pass, whatever the other fields ask.
    if (r->underlying_symbol.key.empty() || r->ins_class != static_cast<int32_t>(ProductClass::OPTION)) return false;
    if (!underlying_symbol.empty() && r->underlying_symbol.key != underlying_symbol) return false;
    if (option_class != 0 && r->option_class != option_class) return false;
    // std::stoi's errors ("stoi") and substr's out_of_range are the query's errors for a malformed date.
    const int year = std::stoi(r->last_exercise_date.substr(0, 4));
    if (exercise_year != 0 && year != exercise_year) return false;
    const int month = std::stoi(r->last_exercise_date.substr(4, 2));
    if (exercise_month != 0 && month != exercise_month) return false;
    // A strike of 0 means no strike test. This lets QueryOptions always pass its plain double.
    // Other values compare through DoubleEqual rather than ==.
    if (strike_price && !DoubleEqual(*strike_price, 0.0) && !DoubleEqual(r->strike_price, *strike_price)) return false;
    if (!Matches(expired, r->expired)) return false;
    // has_a true keeps codes containing 'A', false keeps those without, and nullopt keeps both.
    if (has_a && (r->instrument_code.find('A') != std::string::npos) != *has_a) return false;
    return true;
  }
};

// Returns the view's record keys in the view's own order.
std::vector<std::string> SymbolsOf(const ViewPtr<Instrument>& view) {
  std::vector<std::string> out;
  out.reserve(view->records().size());
  for (const auto& entry : view->records()) out.push_back(entry.first);
  return out;
}

// Ladder entries of the records of `view` (ascending symbol order), from their latest versions.
std::vector<LadderOption> LadderOptionsOf(const ViewPtr<Instrument>& view) {
  std::vector<LadderOption> out;
  for (const auto& entry : view->records()) {
    const auto& latest = entry.second->latest;
    // A record with no latest version has no strike or expiry to place on the ladder, so it is
    // left out.
    if (!latest) continue;
    out.push_back({entry.first, latest->strike_price, latest->last_exercise_datetime});
  }
  return out;
}

std::vector<std::vector<std::string>> LadderLists(const OptionLadder& ladder) {
  // The outer list is always three lists: in, at and out of the money, in that order.
  return {ladder.in_the_money, ladder.at_the_money, ladder.out_of_the_money};
}

// The only underlyings QueryAllLevelFinanceOptions accepts. Any other symbol raises.
const char* const kFinanceUnderlyings[] = {"SSE.000300", "SSE.510050", "SSE.510300", "SZSE.159919"};

}  // namespace

// Builds a view of this account's positions that carry a trading unit, then collects the unit ids
// into a std::set, which drops repeats and sorts them. For example, positions with units 3, 1 and
// 3 give [1, 3].
std::vector<int> TradingUnitsOf(ostrel::NodeDb& db, const std::string& account_key) {
  auto view = db.CreateView<ostrel::future::Position>(
      [account_key](const std::shared_ptr<const ostrel::future::Position>& r) {
        // Unit 0 is excluded, so positions without a trading unit add nothing.
        return r->_user_key == account_key && r->unit_id != 0;
      },
      nullptr);
  std::set<int> units;
  for (const auto& entry : view->records()) {
    // Records without a latest version contribute no unit.
    if (entry.second->latest) units.insert(entry.second->latest->unit_id);
  }
  return {units.begin(), units.end()};
}

std::vector<std::string> MainContractsOf(ostrel::NodeDb& db, const std::string& exchange_id,
                                         const std::string& product_id, std::optional<bool> has_night) {
  auto view = db.CreateView<Instrument>(
      [exchange_id, product_id, has_night](InstrumentPtr r) {
        // Only CONT records are considered. Their exchange comes from the linked main contract,
        // not from the CONT record itself.
        if (r->ins_class != static_cast<int32_t>(ProductClass::CONT)) return false;
        if (!exchange_id.empty()) {
          auto underlying = PublishedUnderlying(*r);
          if (!underlying || underlying->exchange_id != exchange_id) return false;
        }
        // A CONT record's product is taken from its instrument_id text after the first dot, not
        // from its product_id field.
        if (!product_id.empty() && AfterFirstDot(r->instrument_id) != product_id) return false;
        return Matches(has_night, HasNight(*r));
      },
      nullptr);
  std::vector<std::string> out;
  for (const auto& entry : view->records()) {
    // The main contract as published; a record without one (no link, nothing published) is skipped.
    const auto& published = entry.second->snapshot;
    // This reads the published snapshot, not the latest version, so a main contract only appears
    // once it has been published.
    if (!published || !PublishedUnderlying(*published)) continue;
    out.push_back(published->underlying_symbol.key);
  }
  return out;
}

// Serializes each row into its own document, then copies it into the outer array. That copy uses
// the outer allocator, because each row document is destroyed when its loop iteration ends.
std::string SymbolInfoJson(std::vector<ostrel::md::Instrument>& rows) {
  InstrumentSerializer serializer;
  auto& doc = *serializer.document;
  // SetArray makes an empty `rows` produce an empty JSON array rather than some other value.
  doc.SetArray();
  for (auto& r : rows) {
    InstrumentSerializer row;
    row.FromVar(r);
    doc.PushBack(rapidjson::Value(*row.document, doc.GetAllocator()), doc.GetAllocator());
  }
  std::string text;
  serializer.ToString(&text);
  return text;
}

namespace {

// io.StringIO and pandas.read_json, looked up once and kept until the process ends.
struct SymbolInfoReaders {
  py::object string_io, read_json;
};
SymbolInfoReaders* g_readers = nullptr;

const SymbolInfoReaders& Readers() {
  // The first call imports io and pandas. If an import raises, g_readers stays null and the next
  // call tries again.
  if (!g_readers)
    g_readers = new SymbolInfoReaders{py::module_::import("io").attr("StringIO"),
                                      py::module_::import("pandas").attr("read_json")};
  return *g_readers;
}

}  // namespace

// Does the imports ahead of time, so later frames only reuse the cached callables.
void PrepareSymbolInfoFrames() { Readers(); }

py::object SymbolInfoFrame(const std::string& json) {
  const SymbolInfoReaders& readers = Readers();
  // pandas deprecates a literal text in read_json; a StringIO over it reads the same. Plain C API
  // calls: pandas runs Python code, where Python may end a thread at exit.
  const py::str text(json);
  // The StringIO is kept in a local so it stays alive until read_json has consumed it.
  const py::object buffer = NewReferenceQuietly(
      [&] { return PyObject_CallFunctionObjArgs(readers.string_io.ptr(), text.ptr(), nullptr); });
  return NewReferenceQuietly([&] { return PyObject_CallFunctionObjArgs(readers.read_json.ptr(), buffer.ptr(), nullptr); });
}

void DeleteTradingUnitsIn(ostrel::TradeUnitStore& store, const std::string& account_key,
                          const py::object& trading_unit) {
  // The argument is checked before the store is touched, so a bad value raises with nothing
  // deleted.
  const int unit = TradingUnitArgument(trading_unit);
  // A failure to write the file is raised: the units were not deleted.
  store.DeleteTradeUnit(account_key, unit);
}

int TradingUnitArgument(const py::object& trading_unit) {
  // "ALL" maps to 0, the same value an int 0 gives. Any other string goes on to ArgumentAs and is
  // refused there.
  if (py::isinstance<py::str>(trading_unit) && trading_unit.cast<std::string>() == "ALL") return 0;
  int unit = 0;
  try {
    unit = ArgumentAs<int>(trading_unit, "trading_unit", "an int from 0 to 99 or \"ALL\"");
  } catch (const py::value_error&) {
    throw std::invalid_argument(kUnitRefused);  // an int beyond the C++ range
  }
  // The range is inclusive, so 0 and 99 pass while -1 and 100 raise the same message as an
  // overflowing int.
  if (unit > 99 || unit < 0) throw std::invalid_argument(kUnitRefused);
  return unit;
}

// Sends one subscribe command and blocks for up to kSyncWaitMs. A non-zero result_code is logged
// and returned as false rather than raised.
bool ZvPythonApi::SubscribleOptions(const std::string& underlying_symbol) {
  const auto& core = Core();
  auto command = std::make_shared<ostrel::md::SubscribeOptionsByUnderlyingSymbol>();
  command->timeout_ms = ostrel::kCommandTimeoutMs;
  command->request_id = NextRequestId();
  command->underlying_symbols.push_back(underlying_symbol);
  // A backtest asks as of the current clock time; live mode sends -1.
  command->query_time = is_backtest ? ostrel::NowAsEpochNano() : -1;
  ZvSyncRequest(core, command, kSyncWaitMs);
  if (command->result_code == 0) return true;
  logger.With("level", "error").With("msg", "合约信息订阅失败, " + command->error_msg).Emit(structlog::LogLevel::Error);
  return false;
}

// Subscribes first and then filters the local node database, so the result lists whatever matching
// records the database holds once the request returns.
std::vector<std::string> ZvPythonApi::QueryQuotes(const std::string& ins_class, const std::string& exchange_id,
                                                  const std::string& product_id, const py::object& expired,
                                                  const py::object& has_night) {
  std::vector<ProductClass> classes;
  if (!ins_class.empty()) {
    classes.push_back(InsClassOf(ins_class));
  } else {
    // With no ins_class, three classes are subscribed. cls stays 0, though, and the view then
    // applies no class test.
    classes = {ProductClass::FUTURE, ProductClass::CONT, ProductClass::INDEX};
  }
  // Both tri-state arguments are converted before the request, so a wrong type raises without
  // subscribing.
  const std::optional<bool> want_expired = TriState(expired, "expired");
  const std::optional<bool> want_night = TriState(has_night, "has_night");
  SubscribleInstrumens("", product_id, exchange_id, classes, expired, has_night);

  const int32_t cls = ins_class.empty() ? 0 : static_cast<int32_t>(classes.front());
  auto view = Core()->GetNodeDb()->CreateView<Instrument>(
      [cls, exchange_id, product_id, want_expired, want_night](InstrumentPtr r) {
        if (cls != 0 && r->ins_class != cls) return false;
        if (!exchange_id.empty() && r->exchange_id != exchange_id) return false;
        if (!Matches(want_expired, r->expired)) return false;
        if (!product_id.empty()) {
          // CONT and INDEX records name their product inside instrument_id. Every other class is
          // compared on its product_id field.
          const bool by_id = r->ins_class == static_cast<int32_t>(ProductClass::CONT) ||
                             r->ins_class == static_cast<int32_t>(ProductClass::INDEX);
          if ((by_id ? AfterFirstDot(r->instrument_id) : r->product_id) != product_id) return false;
        }
        return Matches(want_night, HasNight(*r));
      },
      nullptr);
  return SymbolsOf(view);
}

// The subscription is not narrowed by exchange. MainContractsOf applies exchange_id locally
// through each CONT record's underlying.
std::vector<std::string> ZvPythonApi::QueryContQuotes(const std::string& exchange_id, const std::string& product_id,
                                                      const py::object& has_night) {
  const std::optional<bool> want_night = TriState(has_night, "has_night");
  SubscribleInstrumens("", product_id, "", {ProductClass::CONT, ProductClass::FUTURE}, py::none(), has_night);

  return MainContractsOf(*Core()->GetNodeDb(), exchange_id, product_id, want_night);
}

// Every argument goes into one OptionFilter. A strike_price of 0 and an exercise year or month of
// 0 each apply no test.
std::vector<std::string> ZvPythonApi::QueryOptions(const std::string& underlying_symbol,
                                                   const std::string& option_class, int exercise_year,
                                                   int exercise_month, double strike_price,
                                                   const py::object& expired, const py::object& has_A) {
  OptionFilter filter;
  filter.option_class = OptionClassOf(option_class);
  filter.underlying_symbol = underlying_symbol;
  filter.exercise_year = exercise_year;
  filter.exercise_month = exercise_month;
  filter.strike_price = strike_price;
  filter.expired = TriState(expired, "expired");
  filter.has_a = TriState(has_A, "has_A");
  SubscribleOptions(underlying_symbol);
  auto view = Core()->GetNodeDb()->CreateView<Instrument>(filter, nullptr);
  return SymbolsOf(view);
}

// The same filter as QueryOptions but without strike or expired tests. CalculateOptions gets an
// empty expiry selection.
std::vector<std::vector<std::string>> ZvPythonApi::QueryAllLevelOptions(const std::string& underlying_symbol,
                                                                        double underlying_price,
                                                                        const std::string& option_class,
                                                                        int exercise_year, int exercise_month,
                                                                        const py::object& has_A) {
  OptionFilter filter;
  filter.option_class = OptionClassOf(option_class);
  filter.underlying_symbol = underlying_symbol;
  filter.exercise_year = exercise_year;
  filter.exercise_month = exercise_month;
  filter.has_a = TriState(has_A, "has_A");
  SubscribleOptions(underlying_symbol);
  auto view = Core()->GetNodeDb()->CreateView<Instrument>(filter, nullptr);
  return LadderLists(CalculateOptions(LadderOptionsOf(view), underlying_price, option_class, {}));
}

// The subscription is sent before the underlying is checked against kFinanceUnderlyings. Only
// unexpired options enter the ladder.
std::vector<std::vector<std::string>> ZvPythonApi::QueryAllLevelFinanceOptions(const std::string& underlying_symbol,
                                                                               double underlying_price,
                                                                               const std::string& option_class,
                                                                               const py::object& nearbys,
                                                                               const py::object& has_A) {
  OptionFilter filter;
  filter.option_class = OptionClassOf(option_class);
  filter.underlying_symbol = underlying_symbol;
  filter.expired = false;
  filter.has_a = TriState(has_A, "has_A");
  SubscribleOptions(underlying_symbol);

  bool supported = false;
  for (const char* symbol : kFinanceUnderlyings) supported = supported || underlying_symbol == symbol;
  if (!supported) throw std::invalid_argument("不支持的标的合约 " + underlying_symbol);
  if (nearbys.is_none()) throw std::invalid_argument("参数 nearbys 非法");
  std::vector<int> wanted;
  const char* const accepts = "an int or a list of int";
  // nearbys may be one int or a list of ints. For example, 1 becomes [1] and [0, 2] stays [0, 2].
  // A non-int item raises through ArgumentAs.
  if (py::isinstance<py::list>(nearbys)) {
    for (const auto& item : nearbys) wanted.push_back(ArgumentAs<int>(item, "nearbys", accepts));
  } else {
    wanted.push_back(ArgumentAs<int>(nearbys, "nearbys", accepts));
  }

  auto view = Core()->GetNodeDb()->CreateView<Instrument>(filter, nullptr);
  const std::vector<LadderOption> options = LadderOptionsOf(view);
  std::vector<int64_t> expiries;
  expiries.reserve(options.size());
  // expiries runs parallel to options, one entry per option in view order. SelectExpiries chooses
  // among these values by `wanted`.
  for (const auto& o : options) expiries.push_back(o.last_exercise_datetime);
  return LadderLists(CalculateOptions(options, underlying_price, option_class, SelectExpiries(expiries, wanted)));
}

std::string ZvPythonApi::QuerySymbolInfo(const py::object& symbol) {
  CheckOpen();  // a closed object answers nothing, not even an empty list
  std::vector<std::string> symbols;
  if (py::isinstance<py::list>(symbol)) {
    // Each list item is converted with TextQuietly rather than cast, so items need not be str
    // objects.
    for (const auto& item : symbol) symbols.push_back(TextQuietly(item));
  } else if (py::isinstance<py::str>(symbol)) {
    symbols.push_back(symbol.cast<std::string>());
  } else {
    throw std::runtime_error("参数错误, symbol 仅支持 str 和 list 类型");
  }
  std::vector<Instrument> copies;
  copies.reserve(symbols.size());
  for (const auto& s : symbols) {
    auto node = EnsureInsValid(s);
    // A node with no latest version yields a default Instrument. The JSON therefore keeps one
    // entry per requested symbol, in order, repeats included.
    copies.push_back(node->latest ? *node->latest : Instrument());
  }

  return SymbolInfoJson(copies);
}

// Only the first account in `accounts` order is used. With no accounts the list is empty.
std::vector<int> ZvPythonApi::GetTradingUnits() {
  auto db = Core()->GetNodeDb();
  if (accounts.empty()) return {};
  return TradingUnitsOf(*db, accounts.begin()->second->user_key);
}

void ZvPythonApi::DeleteTradingUnits(const py::object& trading_unit) {
  ostrel::TradeUnitStore* store = Core()->GetTradeUnitStore();
  // Without a store or an account nothing is deleted, but the argument is still checked so bad
  // values raise the same way.
  if (!store || accounts.empty()) {
    TradingUnitArgument(trading_unit);
    return;
  }
  DeleteTradingUnitsIn(*store, accounts.begin()->second->user_key, trading_unit);
}

std::vector<double> ZvPythonApi::GetMarginRates(const std::string& symbol, const py::object& account) {
  // The symbol is checked before the account is resolved, so an unknown symbol raises first.
  EnsureInsValid(symbol);
  auto target = GetAccountPtrFromPythonObject(account);
  // Only a direct CTP counter answers margin-rate queries.
  auto ctp = std::dynamic_pointer_cast<ZvCtp>(target);
  if (!ctp) throw std::invalid_argument("保证金率查询暂时仅支持直连 CTP 柜台使用.");
  return ctp->GetMarginRate(Core(), symbol, Printer());
}

}  // namespace Zelvar2
