#pragma once

// The built-in instrument catalogue: futures of six exchanges with their continuous (CONT) and
// index (INDEX) records, options on commodity futures, ETFs and the CSI 300 index, stocks,
// funds and indices of SSE and SZSE. Every contract is a pure function of its symbol; which
// contracts are listed (and which have expired) follows a reference time, the core's clock
// (or the query time of a backtest), so a fixed reference gives a fixed catalogue.
//
// Option chains follow their underlying: a series lists its strikes day by day (StrikeSeries),
// and an option exists from the trading day its strike is listed on (its path's first day).
//
// Naming: futures "SHFE.cu2406" (CZCE three digits: "CZCE.SR409"); continuous records
// "CONT.SHFE.cu" and index records "INDEX.SHFE.cu" (instrument id "SHFE.cu", so the text after
// its first "." is the product); options "SHFE.cu2406C72000", "DCE.m2409-C-3000",
// "CZCE.SR409C6000", "CFFEX.IO2406-C-3500"; ETF options by an eight-digit number whose
// instrument_code reads like "510050C2406M02750" (adjusted contracts carry "A").

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "market/calendar.h"
#include "market/option_strikes.h"
#include "record_store/md_records.h"

namespace ostrel {
namespace market {

enum class ExpiryRule : int { kDay15, kTenthTradingDay, kThirdFriday, kSecondFriday, kFourthWednesday, kFifthLastOfPrevMonth };

struct ProductSpec {
  std::string exchange;
  std::string product;
  std::string name;
  double price_tick;
  int price_decs;
  double multiplier;
  double base_price;
  double daily_vol;
  double limit_pct;  // NaN: no price limits
  double margin_ratio;
  double commission;  // per lot
  SessionKind session;
  int month_mask;     // bit m-1 set: month m is listed
  int horizon_months; // listed months ahead
  int main_mask;      // months that become the main contract
  ExpiryRule expiry;
  int64_t base_volume;
  int64_t base_oi;
  double carry;        // yearly price carry of later months
  bool cffex_index;    // current, next and the next two quarterly months
  int option_contracts;  // options on the nearest N listed contracts (0: none)
  double option_step;
  int max_market;
  int max_limit;
  std::string index;   // index futures: the symbol of their index ("SSE.000300")
};

enum class EntryKind : int { kFuture, kCont, kProductIndex, kOption, kSpot };

// How a symbol's price follows the shared path of its family (see symbol_path.h).
enum class PathLink : int {
  kOwn,           // base x the family's level x a slow offset of its own (indices, stocks, ETFs)
  kCalendar,      // a month of a product: the product's level (an index future: its index's) plus a whole number of ticks
  kProductIndex,  // a product index: the open-interest-weighted average of the product's months
  kOption,        // its value on the underlying's price
};

// Parameters of the price path of one symbol.
struct PathParams {
  uint64_t key = 0;         // the symbol's own random stream
  uint64_t factor_key = 0;  // the family's shared path (a product, an index, or the symbol itself)
  PathLink link = PathLink::kOwn;
  double base_price = 1.0;  // of the family's level (a product's, an index's) times this symbol's ratio to it
  double daily_vol = 0.01;  // the family's
  double price_tick = 1.0;
  int price_decs = 0;
  double limit_pct = 0.0;  // NaN: none
  double carry = 0.0;      // a month's: its curve's yearly carry (share of the price a year to expiry)
  double offset_scale = 0.0;  // daily step of the slow offset's walk (log units)
  int64_t base_volume = 0;
  int64_t base_oi = 0;
  SessionKind session = SessionKind::kCommodityDay;
  int64_t first_day = 0;                // trading-day index of the first trading day (its listing)
  int64_t last_day = INT64_MAX;         // trading-day index of the last trading day
};

struct CatalogueEntry {
  EntryKind kind = EntryKind::kSpot;
  std::shared_ptr<const md::Instrument> info;  // static fields; quote fields unset
  const ProductSpec* product = nullptr;        // futures, CONT, INDEX, commodity options
  PathParams path;
  int64_t expire_ns = INT64_MAX;
  // Futures: liquidity weight of the contract month.
  bool main_month = false;
  // Index futures: their index. Options: their underlying.
  std::string index;
  std::string underlying;
  int option_class = 0;  // 1 CALL, 2 PUT
  double strike = 0.0;
  double option_vol = 0.0;  // yearly volatility used for its price
  // Record fields that depend on the price (per lot): margin = price x multiplier x ratio.
  double margin_ratio = 0.0;
  double commission = 0.0;

  // Margin of one lot at a pre-settlement price (options: premium plus a tenth of the strike).
  double LotMargin(double pre_settlement) const {
    const double mult = info->volume_multiple;
    return kind == EntryKind::kOption ? mult * (pre_settlement + 0.1 * strike) : pre_settlement * mult * margin_ratio;
  }
};

using EntryPtr = std::shared_ptr<const CatalogueEntry>;

// Three-way selection flags of a query: 0 keeps only the instruments with the property,
// 1 only those without it, any other value (2) applies no selection.
struct CatalogueQuery {
  std::vector<int32_t> classes;  // ProductClass values; empty: futures, CONT, INDEX, stocks and funds
  std::vector<std::string> exchanges;
  std::vector<std::string> products;
  int32_t expired = 2;    // expired at the reference time
  int32_t has_night = 2;  // trades in a night session
};

// Whether `entry`, as published at `ref_ns`, passes the three-way flags of `query`.
bool PassesFlags(const CatalogueEntry& entry, const CatalogueQuery& query, int64_t ref_ns);

class Catalogue {
 public:
  // `pre_settlement` gives an instrument's previous settlement on a trading day; option strikes
  // are listed around the underlying's, so they follow the price model (and its seed).
  using SettlementFunction = std::function<double(const CatalogueEntry&, int64_t day_index)>;
  explicit Catalogue(SettlementFunction pre_settlement);

  // The entry of `symbol`, when that instrument exists (listed by, or expired before) `ref_ns`.
  EntryPtr Find(const std::string& symbol, int64_t ref_ns) const;
  // An entry made before (by any lookup or query), whatever the reference time.
  EntryPtr Cached(const std::string& symbol) const;
  // Instruments listed at `ref_ns` (and those expired in the half year before it) that match.
  std::vector<EntryPtr> Query(const CatalogueQuery& query, int64_t ref_ns) const;
  // Options on `underlying` listed at `ref_ns` (and those expired in the two months before it).
  // An option is listed from the trading day of its strike's listing on (LocateTradingDay).
  std::vector<EntryPtr> OptionsOf(const std::string& underlying, int64_t ref_ns) const;
  // The main contract of a product on a trading day.
  std::string MainContract(const ProductSpec& product, int64_t day_index) const;
  // The months of a product listed on a trading day.
  std::vector<EntryPtr> LiveMonths(const ProductSpec& product, int64_t day_index) const;
  // Liquidity weight of a futures contract on a trading day (1 = main-like).
  double Liquidity(const CatalogueEntry& future, int64_t day_index) const;
  // An index option's index future that settles on its last trading day (the option settles on
  // that future's final settlement price); null for any other option.
  EntryPtr IndexFutureSettlingWith(const CatalogueEntry& option) const;

  const std::vector<ProductSpec>& products() const { return products_; }
  const ProductSpec* FindProduct(const std::string& exchange, const std::string& product) const;

  // The static record of an entry as published at `ref_ns` (`expired` set).
  md::Instrument Record(const CatalogueEntry& entry, int64_t ref_ns) const;

 private:
  struct SpotSpec {
    std::string exchange, code, name;
    int32_t ins_class;
    double base_price, daily_vol, tick;
    int decs;
    double limit_pct;
    int64_t base_volume;
    double commission;
    std::string tracks;  // an ETF's index
  };
  const SpotSpec* FindSpot(const std::string& symbol) const;
  struct EtfOptionSpec {
    std::string underlying;  // SSE.510050
    std::string exchange;
    std::string code_prefix;  // "10" / "90"...
    char digit;               // underlying digit in the code
    std::string name;         // display prefix
    double step;
    bool index;               // CFFEX index options (IO)
  };

  EntryPtr Intern(const std::string& symbol, const std::shared_ptr<CatalogueEntry>& entry) const;
  EntryPtr MakeFuture(const ProductSpec& p, int year, int month) const;
  EntryPtr MakeCont(const ProductSpec& p, bool index) const;
  EntryPtr MakeSpot(const SpotSpec& s) const;
  EntryPtr MakeCommodityOption(const CatalogueEntry& underlying, int option_class, double strike, int64_t list_day) const;
  // `code_index`: the strike's number in ETF option codes (adjusted ones from kAdjustedCode).
  EntryPtr MakeFinanceOption(const EtfOptionSpec& spec, int year, int month, int option_class, int code_index,
                             double strike, bool adjusted, int64_t list_day) const;
  EntryPtr FindFuture(const std::string& symbol, int64_t ref_ns) const;
  EntryPtr FindOption(const std::string& symbol, int64_t ref_ns) const;

  // Contract months (year*12+month-1) listed at ref (unexpired), in order.
  std::vector<int> ListedMonths(const ProductSpec& p, int64_t ref_ns) const;
  // First trading day of a contract month: the first day ListedMonths holds it at noon.
  int64_t FutureListingDay(const ProductSpec& p, int month_index) const;
  std::vector<int> RecentExpiredMonths(const ProductSpec& p, int64_t ref_ns, int64_t span_days) const;
  // The months whose series the exchange lists at `ref_ns` (near and quarterly months), or with
  // `expired` those expired in the 70 days before it.
  std::vector<int> FinanceOptionMonths(const EtfOptionSpec& spec, int64_t ref_ns, bool expired) const;
  // Unexpired months whose series are listed by the trading day of `ref_ns`.
  std::vector<int> ListedFinanceMonths(const EtfOptionSpec& spec, int64_t ref_ns) const;
  // Whether options on a futures contract exist at `ref_ns`: from the trading day the contract
  // first is one of the product's first listed months with options, to expiry and after.
  bool HasOptions(const CatalogueEntry& future, int64_t ref_ns) const;
  // First trading day of a series: options on a futures contract, a finance option month.
  int64_t CommodityListingDay(const CatalogueEntry& future) const;
  int64_t FinanceListingDay(const EtfOptionSpec& spec, int month_index) const;
  std::shared_ptr<const StrikeSeries> CommoditySeries(const CatalogueEntry& future) const;
  std::shared_ptr<const StrikeSeries> FinanceSeries(const EtfOptionSpec& spec, int month_index) const;
  // Options listed by trading day `day` (all of the series once it expired).
  std::vector<EntryPtr> CommodityOptions(const CatalogueEntry& future, int64_t day) const;
  std::vector<EntryPtr> FinanceOptions(const EtfOptionSpec& spec, int year, int month, int64_t day) const;
  // The ETF option with code index `code_index` of a series, when listed by `day`.
  EntryPtr FinanceOptionByCode(const EtfOptionSpec& spec, int year, int month, int option_class, int code_index,
                               int64_t day) const;

  SettlementFunction pre_settlement_;
  std::vector<ProductSpec> products_;
  std::vector<SpotSpec> spots_;
  std::vector<EtfOptionSpec> finance_options_;
  mutable std::mutex mu_;
  mutable std::map<std::string, EntryPtr> cache_;
  // Strike series and series' first days, by underlying (and month for finance options).
  mutable std::mutex series_mu_;
  mutable std::map<std::string, std::shared_ptr<const StrikeSeries>> series_;
  mutable std::map<std::string, int64_t> listing_days_;
};

// Expiry of a contract month at 15:00 (15:15 for bond futures), as ns.
int64_t ContractExpiryNs(ExpiryRule rule, int year, int month, bool bond);
// Deterministic 64-bit hash of a text.
uint64_t HashText(const std::string& text);

}  // namespace market
}  // namespace ostrel
