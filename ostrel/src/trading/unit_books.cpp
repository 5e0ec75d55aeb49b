// The trading units of an account book as texts of the trading-unit store: what each unit holds
// and its day's amounts, so a unit's books outlive the process.

#include <cmath>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "account_book.h"
#include "common/rapid_serialize.h"
#include "ostrel/enums.h"
#include "ostrel/trade_unit_store.h"
#include "record_store/node_db.h"
#include "trading_service.h"

namespace ostrel {
namespace trading {
namespace {

// Written into every unit text; RestoreUnit refuses any text carrying another value.
constexpr int kUnitFormat = 1;
constexpr int32_t kAlive = static_cast<int32_t>(future::OrderStatus::ALIVE);

// These readers return 0 or an empty string for a missing or wrongly typed member, so a partial
// text restores with zeros instead of failing. Count accepts only integer values.
double Number(const rapidjson::Value& v, const char* key) {
  auto it = v.FindMember(key);
  return it != v.MemberEnd() && it->value.IsNumber() ? it->value.GetDouble() : 0.0;
}

int32_t Count(const rapidjson::Value& v, const char* key) {
  auto it = v.FindMember(key);
  return it != v.MemberEnd() && it->value.IsInt() ? it->value.GetInt() : 0;
}

std::string Text(const rapidjson::Value& v, const char* key) {
  auto it = v.FindMember(key);
  return it != v.MemberEnd() && it->value.IsString() ? it->value.GetString() : std::string();
}

// Finite amounts only: a NaN would make the text unreadable.
void Put(rapidjson::Writer<rapidjson::StringBuffer>& w, const char* key, double value) {
  w.Key(key);
  // Infinities are written as 0 too.
  w.Double(std::isfinite(value) ? value : 0.0);
}

}  // namespace

std::vector<int32_t> AccountBook::UnitIds() const {
  std::vector<int32_t> out;
  for (const auto& [unit, funds] : units_) {
    // Unit 0 is the account's own funds, so only nonzero units are saved to the store.
    if (unit != 0) out.push_back(unit);
  }
  return out;
}

// SyncUnits compares this text with the stored one, so the same state must produce the same text;
// otherwise the unit would be rewritten on every sync.
std::string AccountBook::SaveUnit(int32_t unit) const {
  rapidjson::StringBuffer buf;
  rapidjson::Writer<rapidjson::StringBuffer> w(buf);
  w.StartObject();
  w.Key("format");
  w.Int(kUnitFormat);
  w.Key("trading_day");
  w.Int64(trading_day_);
  auto f = units_.find(unit);
  // A unit with no funds entry is saved with zero funds.
  const Funds funds = f == units_.end() ? Funds{} : f->second;
  w.Key("funds");
  w.StartObject();
  Put(w, "pre_balance", funds.pre_balance);
  Put(w, "close_profit", funds.close_profit);
  Put(w, "commission", funds.commission);
  Put(w, "premium", funds.premium);
  w.EndObject();
  w.Key("holdings");
  w.StartArray();
  for (const auto& [hk, h] : holdings_) {
    if (hk.second != unit) continue;
    // A holding with no volume and no close profit on either side is left out of the text.
    const bool empty = h.sides[0].volume() == 0 && h.sides[1].volume() == 0 && h.sides[0].close_profit == 0.0 &&
                       h.sides[1].close_profit == 0.0;
    if (empty) continue;
    w.StartObject();
    w.Key("symbol");
    w.String(hk.first.c_str());
    w.Key("exchange_id");
    w.String(h.exchange_id.c_str());
    w.Key("instrument_id");
    w.String(h.instrument_id.c_str());
    Put(w, "multiple", h.multiple);
    w.Key("option");
    w.Bool(h.option);
    w.Key("sides");
    w.StartArray();
    // Both sides are always written, which matches RestoreUnit's requirement of exactly two sides.
    for (const Side& s : h.sides) {
      w.StartObject();
      w.Key("his");
      w.Int(s.his);
      w.Key("today");
      w.Int(s.today);
      w.Key("yd");
      w.Int(s.yd);
      Put(w, "his_open_cost", s.his_open_cost);
      Put(w, "today_open_cost", s.today_open_cost);
      Put(w, "his_position_cost", s.his_position_cost);
      Put(w, "close_profit", s.close_profit);
      w.EndObject();
    }
    w.EndArray();
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return std::string(buf.GetString(), buf.GetSize());
}

bool AccountBook::RestoreUnit(int32_t unit, const std::string& json) {
  // Only units 1 to 99 are accepted. Every refusal up to the funds check returns before the book
  // is touched.
  if (unit <= 0 || unit > 99) return false;
  rapidjson::Document doc;
  if (!rapid_serialize::ParseBounded(&doc, json) || !doc.IsObject() || Count(doc, "format") != kUnitFormat) return false;
  auto holdings = doc.FindMember("holdings");
  auto funds_in = doc.FindMember("funds");
  if (holdings == doc.MemberEnd() || !holdings->value.IsArray() || funds_in == doc.MemberEnd() ||
      !funds_in->value.IsObject()) {
    return false;
  }
  auto day = doc.FindMember("trading_day");
  // A missing or non-integer trading_day counts as the same day, so no roll takes place.
  const bool earlier_day = day != doc.MemberEnd() && day->value.IsInt64() && day->value.GetInt64() < trading_day_;

  Funds& funds = FundsOf(unit);
  // The unit's funds are replaced entirely by the saved ones.
  funds = Funds{};
  funds.pre_balance = Number(funds_in->value, "pre_balance");
  funds.close_profit = Number(funds_in->value, "close_profit");
  funds.commission = Number(funds_in->value, "commission");
  funds.premium = Number(funds_in->value, "premium");
  for (const auto& item : holdings->value.GetArray()) {
    if (!item.IsObject()) continue;
    const std::string symbol = Text(item, "symbol");
    auto sides = item.FindMember("sides");
    // Items without a symbol or without exactly two sides are skipped. Holdings of the unit that
    // are absent from the text stay as they were.
    if (symbol.empty() || sides == item.MemberEnd() || !sides->value.IsArray() || sides->value.Size() != 2) continue;
    Holding& h = holdings_[HoldingKey(symbol, unit)];
    h = Holding{};
    h.unit = unit;
    h.exchange_id = Text(item, "exchange_id");
    h.instrument_id = Text(item, "instrument_id");
    NameHolding(h);
    // A missing or non-positive multiple becomes 1.
    h.multiple = Number(item, "multiple") > 0.0 ? Number(item, "multiple") : 1.0;
    auto option = item.FindMember("option");
    h.option = option != item.MemberEnd() && option->value.IsBool() && option->value.GetBool();
    for (int i = 0; i < 2; ++i) {
      const rapidjson::Value& in = sides->value[i];
      // A side that is not an object keeps the zeroed values of the fresh Holding.
      if (!in.IsObject()) continue;
      Side& s = h.sides[i];
      s.his = Count(in, "his");
      s.today = Count(in, "today");
      s.yd = Count(in, "yd");
      s.his_open_cost = Number(in, "his_open_cost");
      s.today_open_cost = Number(in, "today_open_cost");
      s.his_position_cost = Number(in, "his_position_cost");
      s.close_profit = Number(in, "close_profit");
    }
    Revalue(h);  // at the contract's price, when the venue has one
    // Marked dirty, so the restored holding's records are published at the next flush.
    dirty_holdings_.insert(HoldingKey(symbol, unit));
  }
  // The loop below rolls every holding of the unit, including ones kept from before. Each side's
  // whole volume becomes his and yd, today's open cost joins his_open_cost, and the position cost
  // is reset. For example, 3 lots marked at 4000 with a multiple of 10 give 120000.
  if (earlier_day) {
    // Saved on an earlier trading day: roll it as the day's end would have, at the price the
    // holdings are valued at now (their cost when there is none).
    const future::Account unit_account = BuildAccount(unit);
    // BuildAccount runs after Revalue, so the carried balance reflects the current marks.
    funds.pre_balance = unit_account.balance - unit_account.market_value;
    funds.close_profit = funds.commission = funds.premium = 0.0;
    for (auto& [hk, h] : holdings_) {
      if (hk.second != unit) continue;
      for (Side& s : h.sides) {
        const int32_t volume = s.volume();
        s.his_position_cost = volume == 0              ? 0.0
                              : std::isfinite(h.mark) ? h.mark * volume * h.multiple
                                                      : s.his_position_cost + s.today_open_cost;
        s.his_open_cost += s.today_open_cost;
        s.his = s.yd = volume;
        s.today = 0;
        s.today_open_cost = 0.0;
        s.close_profit = 0.0;
      }
    }
  }
  dirty_account_ = true;
  return true;
}

void AccountBook::DropUnit(int32_t unit) {
  // Unit 0 cannot be dropped.
  if (unit == 0) return;
  // Live orders are released and finished while they are still in orders_; only after that are all
  // of the unit's orders erased, together with their pending dirty marks.
  for (auto& [id, o] : orders_) {
    if (o.record.unit_id == unit && o.record.status == kAlive) {
      ReleaseRest(o);
      Finish(o, "已撤单: 交易单元已删除");
    }
  }
  for (auto it = orders_.begin(); it != orders_.end();) {
    if (it->second.record.unit_id == unit) {
      dirty_orders_.erase(it->first);
      it = orders_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = finished_.begin(); it != finished_.end();) {
    it = it->second == unit ? finished_.erase(it) : std::next(it);
  }
  for (int8_t& u : finished_numbers_) {
    // Entries here hold the unit plus one; these are cleared to 0.
    if (u == unit + 1) u = 0;
  }
  for (auto it = holdings_.begin(); it != holdings_.end();) {
    if (it->first.second == unit) {
      dirty_holdings_.erase(it->first);
      it = holdings_.erase(it);
    } else {
      ++it;
    }
  }
  units_.erase(unit);
  dirty_account_ = true;
}

}  // namespace trading
}  // namespace ostrel

// ---------------------------------------------------------------------------------------------
// The venue's side: the trading-unit store of the core.

namespace ostrel {
namespace trading {

void TradingService::RestoreUnits(AccountBook& book) {
  TradeUnitStore& store = host_.trade_unit_store();
  // Creates the account's entry even when the store holds no units, so SyncUnits visits this book
  // from now on.
  auto& saved = saved_units_[book.key()];
  for (int unit : store.Units(book.key())) {
    const std::string text = store.Load(book.key(), unit);
    // Only texts the book accepts are remembered. A refused unit never enters the book, so
    // SyncUnits neither saves it nor drops it.
    if (book.RestoreUnit(unit, text)) saved[unit] = text;
  }
}

void TradingService::SyncUnits() {
  TradeUnitStore& store = host_.trade_unit_store();
  for (auto& [key, saved] : saved_units_) {
    AccountBook* book = Book(key);
    if (!book) continue;
    // A unit the store no longer holds was deleted (DeleteTradeUnit): so are its books.
    for (auto it = saved.begin(); it != saved.end();) {
      // An empty load means the unit was deleted from the store: its books are dropped and its
      // node-database records deleted.
      if (store.Load(key, it->first).empty()) {
        book->DropUnit(it->first);
        EraseUnitRecords(key, it->first);
        it = saved.erase(it);
      } else {
        ++it;
      }
    }
    for (int32_t unit : book->UnitIds()) {
      const std::string text = book->SaveUnit(unit);
      auto& stored = saved[unit];
      // An unchanged text is not written again.
      if (stored == text) continue;
      try {
        store.Save(key, unit, text);
        stored = text;
      } catch (const std::exception&) {
        // Kept in memory; written with the unit's next change.
      }
    }
  }
}

void TradingService::EraseUnitRecords(const std::string& key, int32_t unit) {
  NodeDb& db = host_.node_db();
  std::vector<std::string> orders, trades, positions, accounts;
  {
    // Keys are gathered under the database mutex, and the deletes are appended after it is
    // released.
    std::lock_guard<std::recursive_mutex> lock(db.mutex());
    auto collect = [&key, unit](auto& nodes, std::vector<std::string>& out) {
      for (const auto& [k, node] : nodes) {
        // A record matches by the account key and unit id of its latest content; nodes with no
        // content are skipped.
        if (node && node->latest && node->latest->_user_key == key && node->latest->unit_id == unit) out.push_back(k);
      }
    };
    collect(db.NodeMap<future::Order>(), orders);
    collect(db.NodeMap<future::Trade>(), trades);
    collect(db.NodeMap<future::Position>(), positions);
    collect(db.NodeMap<future::Account>(), accounts);
  }
  for (const auto& k : orders) db.AppendDelete<future::Order>(k);
  for (const auto& k : trades) db.AppendDelete<future::Trade>(k);
  for (const auto& k : positions) db.AppendDelete<future::Position>(k);
  for (const auto& k : accounts) db.AppendDelete<future::Account>(k);
}

}  // namespace trading
}  // namespace ostrel
