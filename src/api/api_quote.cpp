// ZvPythonApi: quotes and the symbol check every symbol-taking call runs first.
#include <pybind11/pybind11.h>

#include <stdexcept>

#include "api/api_impl.h"
#include "api/arguments.h"
#include "common/common.h"
#include "common/globals.h"
#include "ostrel/time.h"
#include "record_store/commands.h"
#include "web_gui/subscribed_instrument.h"

namespace py = pybind11;

namespace Zelvar2 {

namespace {

using Instrument = ostrel::md::Instrument;

// The limit RunUntilReady receives in GetQuote and GetQuoteList when waiting for quotes to carry a
// marker.
constexpr int kReadyLimitSeconds = 60;

// A quote is ready once its published version carries a quote marker.
bool IsQuoted(ostrel::NodeDb& db, const std::string& symbol) {
  // Returns false when there is no record for the symbol, when the record has no snapshot, or when
  // the snapshot's marker is empty; each case counts as "not ready".
  auto node = FindNode<Instrument>(db, symbol);
  return node && node->snapshot && !node->snapshot->quote_marker.empty();
}

// None: 2; True: `if_true`; False: 1.
int32_t TriState(const py::object& value, const char* name, int32_t if_true) {
  if (value.is_none()) return 2;
  // ArgumentAs receives the argument name and the accepted values along with the object to
  // convert. Example: has_night=True yields 0 and has_night=False yields 1.
  return ArgumentAs<bool>(value, name, "True, False or None") ? if_true : 1;
}

}  // namespace

// Builds one SubscribeObjectInfo request and waits on it synchronously for kSyncWaitMs. An empty
// symbol, exchange or product is left out of its list rather than sent as an empty filter.
bool ZvPythonApi::SubscribleInstrumens(const std::string& symbol, const std::string& product_id,
                                       const std::string& exchange_id,
                                       const std::vector<ostrel::md::ProductClass>& ins_class,
                                       const py::object& expired, const py::object& has_night) {
  const auto& core = Core();
  auto command = std::make_shared<ostrel::md::SubscribeObjectInfo>();
  command->timeout_ms = ostrel::kCommandTimeoutMs;
  command->request_id = NextRequestId();
  command->ins_class = ins_class;
  if (!symbol.empty()) command->symbols.push_back(symbol);
  if (!exchange_id.empty()) command->exchange_ids.push_back(exchange_id);
  if (!product_id.empty()) command->product_ids.push_back(product_id);
  // expired passes 2 as if_true, so True and None give the same code here, while has_night passes
  // 0.
  command->expired = TriState(expired, "expired", 2);
  command->has_night = TriState(has_night, "has_night", 0);
  // Only backtests stamp the request with the current time; live sessions send -1.
  command->query_time = is_backtest ? ostrel::NowAsEpochNano() : -1;
  ZvSyncRequest(core, command, kSyncWaitMs);
  // A nonzero result_code is logged at error level together with the request's error_msg, and the
  // caller gets false instead of an exception.
  if (command->result_code == 0) return true;
  logger.With("level", "error").With("msg", "合约信息订阅失败, " + command->error_msg).Emit(structlog::LogLevel::Error);
  return false;
}

// Checks the local node database first, and only on a miss sends a subscription for this one
// symbol with no other filters. A failed subscription and a symbol still missing afterwards both
// throw the same invalid_argument.
NodePtr<Instrument> ZvPythonApi::EnsureInsValid(const std::string& symbol) {
  auto db = Core()->GetNodeDb();
  if (auto node = FindNode<Instrument>(*db, symbol)) return node;
  const std::string missing = "合约代码 " + symbol + " 不存在, 请检查合约代码是否填写正确.";
  if (!SubscribleInstrumens(symbol, "", "", {}, py::none(), py::none())) throw std::invalid_argument(missing);
  if (auto node = FindNode<Instrument>(*db, symbol)) return node;
  throw std::invalid_argument(missing);
}

NodePtr<Instrument> ZvPythonApi::GetQuote(const std::string& symbol) {
  // Looked up before EnsureInsValid, so `before` reflects only changes that already existed when
  // the call started; a symbol not yet stored gives 0.
  auto node = FindNode<Instrument>(*Core()->GetNodeDb(), symbol);
  // The quote's changes before this call count in is_changing, not the data the call brings.
  const int64_t before = node ? node->change_version : 0;
  if (!node) node = EnsureInsValid(symbol);
  // An entry in quote_views marks the symbol as already subscribed. A repeat call returns at once,
  // with no request and no wait.
  if (quote_views.count(symbol) != 0) return node;
  const auto& core = Core();
  auto command = std::make_shared<ostrel::md::SubscribeQuote>();
  command->timeout_ms = ostrel::kCommandTimeoutMs;
  command->request_id = NextRequestId();
  // The request carries the list QuoteAppend returns once this symbol has been added, not
  // necessarily this symbol alone.
  command->symbols = subscribe_symbol->QuoteAppend(symbol);
  ZvSyncRequest(core, command, kSyncWaitMs);

  // Another thread may have closed this object while the request waited: Core() then refuses.
  auto db = Core()->GetNodeDb();
  // A quote is stored under its symbol: the view is offered that record alone.
  quote_views[symbol] = db->CreateViewOfKey<Instrument>(symbol, nullptr, nullptr);
  // Counts the view's changes only up to `before`, so the data this call subscribes to and waits
  // for is not reported by is_changing.
  quote_views[symbol]->CountChangesUntil(before);
  // Polls until the quote has a marker or kReadyLimitSeconds passes. CheckOpen inside the
  // predicate lets a close from another thread end the wait.
  RunUntilReady(
      core,
      [this, db, symbol] {
        CheckOpen();
        return IsQuoted(*db, symbol);
      },
      kReadyLimitSeconds);
  return node;
}

// Every symbol is checked before anything is sent, so one bad symbol throws before any
// subscription. Unlike GetQuote, this path records no quote_views entry.
std::vector<NodePtr<Instrument>> ZvPythonApi::GetQuoteList(std::vector<std::string> symbols) {
  for (const auto& symbol : symbols) EnsureInsValid(symbol);
  const auto& core = Core();
  auto command = std::make_shared<ostrel::md::SubscribeQuote>();
  command->timeout_ms = ostrel::kCommandTimeoutMs;
  command->request_id = NextRequestId();
  command->symbols = subscribe_symbol->QuoteAppend(symbols);
  // All symbols go out in a single request, and the wait afterwards covers all of them together.
  ZvSyncRequest(core, command, kSyncWaitMs);

  auto db = Core()->GetNodeDb();
  RunUntilReady(
      core,
      [this, db, &symbols] {
        CheckOpen();
        for (const auto& symbol : symbols) {
          // The first symbol without a marker ends this pass of the check; the list counts as
          // ready only when every symbol has one.
          if (!IsQuoted(*db, symbol)) return false;
        }
        return true;
      },
      kReadyLimitSeconds);
  std::vector<NodePtr<Instrument>> nodes;
  nodes.reserve(symbols.size());
  // Records are looked up again after the wait. The result follows the input order, so a repeated
  // symbol appears twice.
  for (const auto& symbol : symbols) nodes.push_back(FindNode<Instrument>(*db, symbol));
  return nodes;
}

}  // namespace Zelvar2
