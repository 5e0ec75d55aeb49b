// ZvPythonApi's trading face: order insertion and cancellation for futures and securities
// accounts, and the account, position, order and trade records.
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

#include "api/api_impl.h"
#include "api/arguments.h"
#include "api/loop_thread.h"
#include "common/field_mapping.h"
#include "common/quiet_call.h"
#include "record_store/commands.h"

namespace py = pybind11;

namespace Zelvar2 {

namespace {

// The exchange and instrument halves of a symbol; order commands receive them as separate fields.
struct SymbolParts {
  std::string exchange_id;
  std::string instrument_id;
};

// "EXCHANGE.INSTRUMENT" split at the first dot; the whole text is the exchange without one.
SymbolParts SplitSymbol(const std::string& symbol) {
  auto dot = symbol.find('.');
  if (dot == std::string::npos) return {symbol, ""};
  // Only the first dot splits: "SHFE.cu2201" gives "SHFE" and "cu2201", and "A.b.c" gives "A" and
  // "b.c".
  return {symbol.substr(0, dot), symbol.substr(dot + 1)};
}

bool HasQuote(const NodePtr<ostrel::md::Instrument>& node) {
  // The same readiness test as IsQuoted in the quote code: a record, a snapshot and a non-empty
  // marker.
  return node && node->snapshot && !node->snapshot->quote_marker.empty();
}

// The order id an order object or an id text names: `class_name` objects give their order_id.
std::string OrderIdOf(const py::object& order_or_id, const char* class_name) {
  const std::string type_name = TextQuietly(order_or_id.attr("__class__").attr("__name__"));
  // The class name must match exactly. Any other object, including one whose class has a different
  // name, is turned into text as a whole and used as the id.
  if (type_name == class_name) return TextQuietly(order_or_id.attr("order_id"));
  return TextQuietly(order_or_id);
}

const char* const kCancelWithoutOrderText = "撤单失败, 委托或委托单号不能为空.";

}  // namespace

std::shared_ptr<ZvBaseAccount> ZvPythonApi::GetAccountPtrFromPythonObject(const py::object& account) {
  CheckOpen();
  // With exactly one account the argument is never examined, even when it names some other
  // account.
  if (accounts.size() == 1) return accounts.begin()->second;
  if (accounts.empty()) return nullptr;
  if (account.is_none()) throw std::invalid_argument("多账户模式下, 需要指定账户实例 account");
  std::string key;
  // An object without _account_key leaves the key empty and is rejected by the check below.
  if (py::hasattr(account, "_account_key")) key = TextQuietly(account.attr("_account_key"));
  auto it = accounts.find(key);
  if (key.empty() || it == accounts.end()) {
    throw std::invalid_argument("无该账户实例, 请确认账户实例参数 account 是否正确");
  }
  return it->second;
}

NodePtr<ostrel::future::Order> ZvPythonApi::InsertOrder(const std::string& symbol, const std::string& direction,
                                                        const std::string& offset, int volume,
                                                        const py::object& limit_price, const py::object& account,
                                                        const py::object& advanced, int trading_unit) {
  // The checks run in this order: loop thread, account, symbol, quote, volume, advanced, exchange
  // and FOK, direction, offset, price. The first one that fails is the one reported.
  CheckLoopThread();
  auto target = GetAccountPtrFromPythonObject(account);
  auto node = EnsureInsValid(symbol);
  // Subscribes to the quote when none is present yet, waiting as GetQuote does before the order is
  // built.
  if (!HasQuote(node)) GetQuote(symbol);
  if (volume <= 0) {
    throw std::invalid_argument("下单数量 " + std::to_string(volume) + " 错误, 请检查 volume 是否填写正确.");
  }
  std::string option;
  if (!advanced.is_none()) {
    option = TextQuietly(advanced);
    if (option != "FAK" && option != "FOK") {
      throw std::invalid_argument("advanced 参数错误，只支持以下选项之一 'FAK', 'FOK', None.");
    }
  }
  const SymbolParts parts = SplitSymbol(symbol);
  // An order with FOK on "CZCE.x" is refused here, before any command field is filled in.
  if (option == "FOK" && parts.exchange_id == "CZCE") {
    throw std::invalid_argument(symbol + " 不支持 advanced 为 FOK, 郑商所期货品种不支持 FOK.");
  }

  auto command = std::make_shared<ostrel::future::InsertOrder>();
  command->user_key = target->user_key;
  command->timeout_ms = ostrel::kCommandTimeoutMs;
  // The trading unit is resolved by the account from the caller's trading_unit.
  command->unit_id = target->GetCurrentUnitID(trading_unit);

  auto direction_value = g_direction_mapping.Find(direction);
  if (!direction_value) {
    throw std::invalid_argument("下单方向 \"" + direction + "\" 错误, 请检查 direction 是否填写正确, 应为 \"BUY\" 或 \"SELL\".");
  }
  auto offset_value = g_offset_mapping.Find(offset);
  if (!offset_value) {
    throw std::invalid_argument("开平标志 \"" + offset + "\" 错误, 请检查 offset 是否填写正确, 应为 \"OPEN\", \"CLOSE\" 或 \"CLOSETODAY\".");
  }
  command->direction = static_cast<int32_t>(*direction_value);
  command->offset = static_cast<int32_t>(*offset_value);
  command->exchange_id = parts.exchange_id;
  command->instrument_id = parts.instrument_id;

  using ostrel::future::OrderTimeCondition;
  using ostrel::future::PriceType;
  if (limit_price.is_none()) {
    // Without a limit price, "SHFE.cu2201" throws, while "DCE.m2205" becomes an ANY-price IOC
    // order at price 0.
    static const char* const kNoMarketOrders[] = {"CFFEX", "SHFE", "INE", "SSE", "SZSE"};
    for (const char* exchange : kNoMarketOrders) {
      if (parts.exchange_id == exchange) {
        throw std::invalid_argument(symbol + " 不支持市价单, 请使用 limit_price 参数指定价格.");
      }
    }
    command->price_type = static_cast<int32_t>(PriceType::ANY);
    command->limit_price = 0.0;
    command->time_condition = static_cast<int32_t>(OrderTimeCondition::IOC);
  } else {
    const double price = ArgumentAs<double>(limit_price, "limit_price", "a number or None");
    // A NaN price is refused, while other numbers pass on to the command unchanged.
    if (std::isnan(price)) throw std::invalid_argument("合约价格非法, 请检查价格是否填写正确.");
    command->price_type = static_cast<int32_t>(PriceType::LIMIT);
    command->limit_price = price;
    // A limit order with no advanced option is GFD; FAK or FOK makes it IOC.
    command->time_condition =
        static_cast<int32_t>(option.empty() ? OrderTimeCondition::GFD : OrderTimeCondition::IOC);
  }
  command->volume = volume;
  // FOK requires the whole volume. FAK therefore ends up as IOC with volume condition ANY, and FOK
  // as IOC with ALL.
  command->volume_condition = static_cast<int32_t>(option == "FOK" ? ostrel::future::OrderVolumeCondition::ALL
                                                                    : ostrel::future::OrderVolumeCondition::ANY);
  return target->InsertOrder(command, Printer());
}

void ZvPythonApi::CancelOrder(const py::object& order_or_order_id, const py::object& account) {
  CheckLoopThread();
  // None is refused before any attribute is read or any account is looked up.
  if (order_or_order_id.is_none()) throw std::invalid_argument(kCancelWithoutOrderText);
  const std::string order_id = OrderIdOf(order_or_order_id, "Order");
  // Futures cancels report through NotifyFunction, whereas stock cancels use Printer.
  GetAccountPtrFromPythonObject(account)->CancelOrder(order_id, NotifyFunction());
}

NodePtr<ostrel::future::Account> ZvPythonApi::GetAccount(const py::object& account, int trading_unit) {
  // This and the getters below resolve the account the same way, then delegate with trading_unit
  // passed through unchanged.
  return GetAccountPtrFromPythonObject(account)->GetAccount(trading_unit);
}

NodePtr<ostrel::future::Position> ZvPythonApi::GetPosition(const std::string& symbol, const py::object& account,
                                                           int trading_unit) {
  return GetAccountPtrFromPythonObject(account)->GetPosition(symbol, trading_unit);
}

const NodeMap<ostrel::future::Position>& ZvPythonApi::GetPositions(const py::object& account, int trading_unit) {
  return GetAccountPtrFromPythonObject(account)->GetPositions(trading_unit);
}

NodePtr<ostrel::future::Order> ZvPythonApi::GetOrder(const std::string& order_id, const py::object& account,
                                                     int /*trading_unit: orders are found by id alone*/) {
  return GetAccountPtrFromPythonObject(account)->GetOrder(order_id);
}

const NodeMap<ostrel::future::Order>& ZvPythonApi::GetOrders(const py::object& account, int trading_unit) {
  return GetAccountPtrFromPythonObject(account)->GetOrders(trading_unit);
}

NodePtr<ostrel::future::Trade> ZvPythonApi::GetTrade(const std::string& trade_id, const py::object& account,
                                                     int /*trading_unit: trades are found by id alone*/) {
  return GetAccountPtrFromPythonObject(account)->GetTrade(trade_id);
}

const NodeMap<ostrel::future::Trade>& ZvPythonApi::GetTrades(const py::object& account, int trading_unit) {
  return GetAccountPtrFromPythonObject(account)->GetTrades(trading_unit);
}

// Securities: the first account answers.

ZvBaseAccount& ZvPythonApi::FirstAccount() {
  CheckOpen();
  // With no accounts, this throws the closed-API text rather than returning null.
  if (accounts.empty()) throw std::runtime_error(kClosedApiText);
  // The account answering every securities call is whichever entry sits at accounts.begin().
  return *accounts.begin()->second;
}

NodePtr<ostrel::security::Order> ZvPythonApi::InsertStockOrder(const std::string& symbol,
                                                               const std::string& direction, int volume,
                                                               const py::object& limit_price) {
  CheckLoopThread();
  // Unlike futures orders, volume is checked before the symbol is resolved.
  if (volume <= 0) {
    throw std::invalid_argument("下单股数 " + std::to_string(volume) + " 错误, 请检查 volume 是否填写正确.");
  }
  auto node = EnsureInsValid(symbol);
  if (!HasQuote(node)) GetQuote(symbol);
  // Only the two exact words are directions: anything else would silently sell.
  if (direction != "BUY" && direction != "SELL") {
    // The text is compared exactly, so "buy" is refused as well.
    throw std::invalid_argument("下单方向 \"" + direction + "\" 错误, 请检查 direction 是否填写正确, 应为 \"BUY\" 或 \"SELL\".");
  }
  auto& account = FirstAccount();
  auto command = std::make_shared<ostrel::security::InsertOrder>();
  command->user_key = account.user_key;
  command->timeout_ms = ostrel::kCommandTimeoutMs;
  const SymbolParts parts = SplitSymbol(symbol);
  command->exchange_id = parts.exchange_id;
  command->instrument_id = parts.instrument_id;
  // BUY becomes 0 and SELL becomes 1, the only two values the check above lets through.
  command->direction = direction == "BUY" ? 0 : 1;
  if (limit_price.is_none()) {
    // A market order leaves limit_price unassigned here.
    command->price_type = 1;  // ANY
  } else {
    const double price = ArgumentAs<double>(limit_price, "limit_price", "a number or None");
    if (std::isnan(price)) throw std::invalid_argument("委托价格非法, 请检查价格是否填写正确.");
    command->price_type = 0;  // LIMIT
    command->limit_price = price;
  }
  command->volume = volume;
  return account.InsertStockOrder(command, Printer());
}

void ZvPythonApi::CancelStockOrder(const py::object& order_or_order_id) {
  CheckLoopThread();
  if (order_or_order_id.is_none()) throw std::invalid_argument(kCancelWithoutOrderText);
  // Securities orders are recognised by the class name "SecuritiesOrder", not "Order".
  const std::string order_id = OrderIdOf(order_or_order_id, "SecuritiesOrder");
  FirstAccount().CancelStockOrder(order_id, Printer());
}

// This and the securities getters below all go to FirstAccount and pass their ids or symbols on
// unchanged.
NodePtr<ostrel::security::Account> ZvPythonApi::GetStockAccount() { return FirstAccount().GetStockAccount(); }

NodePtr<ostrel::security::Position> ZvPythonApi::GetStockPosition(const std::string& symbol) {
  return FirstAccount().GetStockPosition(symbol);
}

const NodeMap<ostrel::security::Position>& ZvPythonApi::GetStockPositions() {
  return FirstAccount().GetStockPositions();
}

NodePtr<ostrel::security::Order> ZvPythonApi::GetStockOrder(const std::string& order_id) {
  return FirstAccount().GetStockOrder(order_id);
}

const NodeMap<ostrel::security::Order>& ZvPythonApi::GetStockOrders() { return FirstAccount().GetStockOrders(); }

NodePtr<ostrel::security::Trade> ZvPythonApi::GetStockTrade(const std::string& trade_id) {
  return FirstAccount().GetStockTrade(trade_id);
}

const NodeMap<ostrel::security::Trade>& ZvPythonApi::GetStockTrades() { return FirstAccount().GetStockTrades(); }

}  // namespace Zelvar2
