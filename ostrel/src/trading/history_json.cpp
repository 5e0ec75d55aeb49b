/*
 * Serializes one fill, and the accounts of a day, into JSON texts for the account history store.
 * The rapidjson writer is built to write NaN and infinity instead of failing on them. Direction
 * and offset values become the names the backtest report reads. Each function owns its buffer and
 * returns the finished text.
 */
#include "history_json.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "ostrel/enums.h"

namespace ostrel {
namespace trading {
namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>,
                                 rapidjson::CrtAllocator, rapidjson::kWriteNanAndInfFlag>;

// Any value other than buy or sell becomes "kInvalid" instead of failing.
const char* DirectionName(int32_t d) {
  switch (static_cast<future::Direction>(d)) {
    case future::Direction::BUY: return "kBuy";
    case future::Direction::SELL: return "kSell";
    default: return "kInvalid";
  }
}

// Close-today keeps its own name; any other value becomes "kInvalid".
const char* OffsetName(int32_t o) {
  switch (static_cast<future::Offset>(o)) {
    case future::Offset::OPEN: return "kOpen";
    case future::Offset::CLOSE: return "kClose";
    case future::Offset::CLOSETODAY: return "kCloseToday";
    default: return "kInvalid";
  }
}

// The writer's NaN/Inf flag lets Double write a NaN or infinite figure instead of returning false
// and leaving the object unfinished.
void Number(Writer& w, const char* key, double v) {
  w.Key(key);
  w.Double(v);
}

}  // namespace

// Keys come in a fixed order; seqno and volume are written as 32-bit integers and the trade time
// as a 64-bit one.
std::string TradeHistoryJson(const future::Trade& t) {
  rapidjson::StringBuffer buffer;
  Writer w(buffer);
  w.StartObject();
  w.Key("trade");
  w.StartObject();
  w.Key("seqno");
  w.Int(t.seqno);
  w.Key("user_id");
  w.String(t.user_id);
  w.Key("exchange_id");
  w.String(t.exchange_id);
  w.Key("instrument_id");
  w.String(t.instrument_id);
  w.Key("order_id");
  w.String(t.order_id);
  w.Key("exchange_trade_id");
  w.String(t.exchange_trade_id);
  w.Key("direction");
  w.String(DirectionName(t.direction));
  w.Key("offset");
  w.String(OffsetName(t.offset));
  w.Key("volume");
  w.Int(t.volume);
  Number(w, "price", t.price);
  w.Key("trade_date_time");
  w.Int64(t.trade_date_time);
  Number(w, "commission", t.commission);
  w.EndObject();
  w.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

// Each pair becomes one member of "snaps" named by its key, written with its length; an empty
// vector gives "snaps": {}.
std::string SnapshotHistoryJson(const std::vector<std::pair<std::string, future::Account>>& accounts,
                                int64_t datetime) {
  rapidjson::StringBuffer buffer;
  Writer w(buffer);
  w.StartObject();
  w.Key("snaps");
  w.StartObject();
  for (const auto& [key, a] : accounts) {
    w.Key(key.c_str(), static_cast<rapidjson::SizeType>(key.size()));
    w.StartObject();
    w.Key("account");
    w.StartObject();
    w.Key("user_id");
    w.String(a.investor_id);
    w.Key("currency");
    w.String(a.currency);
    Number(w, "pre_balance", a.pre_balance);
    Number(w, "deposit", a.deposit);
    Number(w, "withdraw", a.withdraw);
    Number(w, "close_profit", a.close_profit);
    Number(w, "commission", a.commission);
    Number(w, "premium", a.premium);
    Number(w, "position_profit", a.position_profit);
    Number(w, "float_profit", a.float_profit);
    Number(w, "balance", a.balance);
    Number(w, "margin", a.margin);
    Number(w, "frozen_margin", a.frozen_margin);
    Number(w, "frozen_commission", a.frozen_commission);
    Number(w, "frozen_premium", a.frozen_premium);
    Number(w, "available", a.available);
    Number(w, "risk_ratio", a.risk_ratio);
    // The account's market value is written under the name "option_market_value".
    Number(w, "option_market_value", a.market_value);
    w.EndObject();
    w.EndObject();
  }
  w.EndObject();
  // The datetime sits beside "snaps" at the top level, not inside any account.
  w.Key("datetime");
  w.Int64(datetime);
  w.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace trading
}  // namespace ostrel
