/*
 * Builds and looks up the instrument catalogue: futures months, continuous and product-index
 * series, stocks, funds and indexes, and options on commodity futures, ETFs and one index. The
 * constructor fixes the product, spot and option specs. Every entry is made lazily from a symbol
 * or a query, checked against the calendar at a reference instant, and interned in cache_ under
 * mu_, so each symbol resolves to one shared entry. Options rest on strike series and listing days
 * that are computed once per underlying or month and kept under series_mu_; the listing days are
 * found by binary search over trading days. Each entry pairs an md::Instrument record with its
 * price-path parameters.
 */
#include "market/catalogue.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "ostrel/enums.h"

namespace ostrel {
namespace market {

namespace {

// NaN marks a missing price limit, for the CFFEX products and the indexes.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Month masks put month m at bit m - 1 and are tested with mi % 12.
constexpr int kAllMonths = 0xFFF;
// Bits 0, 2, ..., 10 are January, March, ..., November. The next two masks are March, June,
// September, December and January, May, September.
constexpr int kOddMonths = (1 << 0) | (1 << 2) | (1 << 4) | (1 << 6) | (1 << 8) | (1 << 10);
constexpr int kQuarterMonths = (1 << 2) | (1 << 5) | (1 << 8) | (1 << 11);
constexpr int kMonths159 = (1 << 0) | (1 << 4) | (1 << 8);

// Builds the same layout from 1-based months: Mask({6, 12}) sets bits 5 and 11.
int Mask(std::initializer_list<int> months) {
  int m = 0;
  for (int v : months) m |= 1 << (v - 1);
  return m;
}

int32_t Cls(md::ProductClass c) { return static_cast<int32_t>(c); }

// Zero-pads to width without cutting longer values: Digits(5, 2) is "05", while Digits(2024, 2)
// stays "2024".
std::string Digits(int value, int width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*d", width, value);
  return buf;
}

// Strike as written in a symbol: without a fraction when whole.
std::string StrikeText(double strike) {
  char buf[64];
  // A strike within 1e-9 of a whole number prints as an integer. Otherwise it prints with four
  // decimals and loses trailing zeros and the point, so 2.45 gives "2.4500" and then "2.45".
  if (std::fabs(strike - std::round(strike)) < 1e-9) {
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(std::llround(strike)));
  } else {
    std::snprintf(buf, sizeof buf, "%.4f", strike);
    std::string s(buf);
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
  }
  return buf;
}

std::string DateText(int64_t ns) {
  int y, m, d;
  CivilFromDays(LocalDayOf(ns), &y, &m, &d);
  return Digits(y, 4) + Digits(m, 2) + Digits(d, 2);
}

bool AllDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Month of the trading day an instant belongs to (a night session counts to the next trading day).
int MonthIndexOf(int64_t ns) {
  int y, m, d;
  CivilFromDays(TradingDateOf(LocateTradingDay(ns).day_index), &y, &m, &d);
  return y * 12 + m - 1;
}

// mi % 12 of 2, 5, 8 or 11 means March, June, September or December.
bool IsQuarter(int mi) { return (mi % 12) % 3 == 2; }

// Records copy the template's clock strings, so only kinds with a night show night times.
void SetSessions(md::Instrument& r, SessionKind kind) {
  const SessionTemplate& t = Sessions(kind);
  r.trading_time_day = t.trading_time_day;
  r.trading_time_night = t.trading_time_night;
}

}  // namespace

// XORs each byte into the state and multiplies, then runs three shift-XOR-multiply rounds over the
// result. The value depends only on the text, so a symbol gets the same key in every run.
uint64_t HashText(const std::string& text) {
  uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  h += 0x9E3779B97F4A7C15ULL;
  h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ULL;
  h = (h ^ (h >> 27)) * 0x94D049BB133111EBULL;
  return h ^ (h >> 31);
}

namespace {

// Price-path parameters every record of a product starts from (its own stream, the product's
// shared daily walk).
PathParams ProductPath(const ProductSpec& p, const std::string& symbol) {
  PathParams path;
  path.key = HashText(symbol);
  // factor_key is shared by every month of a product, while key differs per symbol.
  path.factor_key = HashText(p.exchange + "." + p.product);
  path.base_price = p.base_price;
  path.daily_vol = p.daily_vol;
  path.price_tick = p.price_tick;
  path.price_decs = p.price_decs;
  path.limit_pct = p.limit_pct;
  path.base_volume = p.base_volume;
  path.base_oi = p.base_oi;
  path.session = p.session;
  return path;
}

// An option entry with what every option shares: strike, expiry, listing day, the link to its
// underlying and a price path on the underlying's daily walk. Fills the shared fields of its record `r`.
std::shared_ptr<CatalogueEntry> NewOption(const CatalogueEntry& u, const std::string& symbol, int option_class,
                                          double strike, int64_t expire_ns, int64_t list_day, SessionKind session,
                                          md::Instrument& r) {
  auto e = std::make_shared<CatalogueEntry>();
  e->kind = EntryKind::kOption;
  e->underlying = u.info->symbol;
  e->option_class = option_class;
  e->strike = strike;
  // The annual option volatility is the underlying's daily volatility times sqrt(245).
  e->option_vol = u.path.daily_vol * std::sqrt(245.0);
  e->expire_ns = expire_ns;
  r.ins_class = Cls(md::ProductClass::OPTION);
  SetSessions(r, session);
  r.symbol = symbol;
  r.underlying_symbol.key = u.info->symbol;
  r.expire_datetime = expire_ns;
  r.last_exercise_datetime = expire_ns;
  r.last_exercise_date = DateText(expire_ns);
  r.option_class = option_class;
  r.strike_price = strike;
  e->path.key = HashText(symbol);
  e->path.factor_key = u.path.factor_key;
  e->path.link = PathLink::kOption;
  // An option's path starts at 3% of the underlying's base price and shares the underlying's
  // factor walk.
  e->path.base_price = u.path.base_price * 0.03;
  e->path.daily_vol = u.path.daily_vol;
  e->path.session = session;
  e->path.first_day = list_day;
  // The option's path ends on the trading day of its expiry's local date.
  e->path.last_day = TradingDayIndex(LocalDayOf(expire_ns));
  return e;
}

}  // namespace

int64_t ContractExpiryNs(ExpiryRule rule, int year, int month, bool bond) {
  const int64_t first = DaysFromCivil(year, month, 1);
  int64_t day = first;
  switch (rule) {
    case ExpiryRule::kDay15:
      // Uses the 15th, or the next trading date when the 15th is not one.
      day = TradingDateOnOrAfter(DaysFromCivil(year, month, 15));
      break;
    case ExpiryRule::kTenthTradingDay:
      // Takes the month's first trading date and nine more, giving the tenth.
      day = TradingDateOnOrAfter(first);
      for (int i = 0; i < 9; ++i) day = NextTradingDate(day);
      break;
    case ExpiryRule::kThirdFriday:
    case ExpiryRule::kSecondFriday: {
      // Weekday 4 is Friday, so the offset to the first Friday is 0 to 6 days; one or two weeks
      // more follow. A month starting on a Friday has its third Friday on the 15th.
      day = first + ((4 - Weekday(first)) + 7) % 7;
      day += rule == ExpiryRule::kThirdFriday ? 14 : 7;
      break;
    }
    case ExpiryRule::kFourthWednesday:
      // Weekday 2 is Wednesday; three weeks after the first one gives the fourth.
      day = first + ((2 - Weekday(first)) + 7) % 7 + 21;
      break;
    case ExpiryRule::kFifthLastOfPrevMonth: {
      // Starts from the previous month's last calendar day and moves back to its last trading
      // date; four trading dates earlier is the fifth last.
      day = first - 1;
      if (!IsTradingDate(day)) day = PrevTradingDate(day);
      for (int i = 0; i < 4; ++i) day = PrevTradingDate(day);
      break;
    }
  }
  // A last trading day that falls on a holiday moves to the next trading day.
  day = TradingDateOnOrAfter(day);
  // Trading closes at 15:00, or at 15:15 for bond futures.
  return LocalDayToNs(day, bond ? 15 * 3600 + 15 * 60 : 15 * 3600);
}

namespace {

// Options on a futures contract expire on the fifth last trading day of the month before it.
int64_t OptionExpiryNs(const CatalogueEntry& future) {
  return ContractExpiryNs(ExpiryRule::kFifthLastOfPrevMonth, future.info->delivery_year, future.info->delivery_month,
                          false);
}

}  // namespace

Catalogue::Catalogue(SettlementFunction pre_settlement) : pre_settlement_(std::move(pre_settlement)) {
  using S = SessionKind;
  using E = ExpiryRule;
  // P appends a spec and returns a pointer into products_. The trailing fields start at fixed
  // values and are overridden after the call for some products.
  auto P = [this](std::string ex, std::string pr, std::string name, double tick, int decs, double mult, double price,
                  double vol, double limit, double margin, double comm, S session, int mask, int horizon, int main_mask,
                  E expiry, int64_t volume, int64_t oi, double carry) {
    ProductSpec p{ex, pr, name, tick, decs, mult, price, vol, limit, margin, comm, session, mask, horizon, main_mask,
                  expiry, volume, oi, carry, false, 0, 0.0, 30, 500, ""};
    products_.push_back(p);
    return &products_.back();
  };
  // The reserve keeps products_ from reallocating while P's pointers, and later the entries'
  // product pointers, are held; 29 products follow.
  products_.reserve(40);
  // SHFE
  P("SHFE", "cu", "铜", 10, 0, 5, 70000, 0.012, 0.07, 0.10, 3.0, S::kNight0100, kAllMonths, 11, kAllMonths, E::kDay15, 120000, 200000, 0.01);
  P("SHFE", "al", "铝", 5, 0, 5, 19000, 0.010, 0.07, 0.10, 3.0, S::kNight0100, kAllMonths, 11, kAllMonths, E::kDay15, 150000, 300000, 0.01);
  P("SHFE", "zn", "锌", 5, 0, 5, 22000, 0.012, 0.07, 0.10, 3.0, S::kNight0100, kAllMonths, 11, kAllMonths, E::kDay15, 100000, 150000, 0.01);
  P("SHFE", "au", "黄金", 0.02, 2, 1000, 480, 0.009, 0.06, 0.08, 10.0, S::kNight0230, kAllMonths, 11, Mask({6, 12}), E::kDay15, 150000, 200000, 0.02);
  P("SHFE", "ag", "白银", 1, 0, 15, 6000, 0.015, 0.08, 0.09, 1.0, S::kNight0230, kAllMonths, 11, Mask({6, 12}), E::kDay15, 500000, 600000, 0.02);
  P("SHFE", "rb", "螺纹钢", 1, 0, 10, 3800, 0.013, 0.07, 0.09, 1.0, S::kNight2300, kAllMonths, 11, Mask({1, 5, 10}), E::kDay15, 1500000, 2000000, -0.02);
  P("SHFE", "ru", "天然橡胶", 5, 0, 10, 14000, 0.016, 0.09, 0.10, 3.0, S::kNight2300, Mask({1, 3, 4, 5, 6, 7, 8, 9, 10, 11}), 11, kMonths159, E::kDay15, 300000, 150000, 0.02);
  // INE
  P("INE", "sc", "原油", 0.1, 1, 1000, 550, 0.020, 0.09, 0.10, 20.0, S::kNight0230, kAllMonths, 11, kAllMonths, E::kDay15, 200000, 40000, 0.0);
  P("INE", "lu", "低硫燃料油", 1, 0, 10, 4000, 0.018, 0.09, 0.10, 1.0, S::kNight2300, kAllMonths, 11, kMonths159, E::kDay15, 150000, 100000, 0.0);
  P("INE", "nr", "20号胶", 5, 0, 10, 11000, 0.015, 0.08, 0.10, 2.0, S::kNight2300, kAllMonths, 11, kAllMonths, E::kDay15, 40000, 60000, 0.01);
  P("INE", "bc", "国际铜", 10, 0, 5, 62000, 0.012, 0.07, 0.10, 1.0, S::kNight0100, kAllMonths, 11, kAllMonths, E::kDay15, 10000, 20000, 0.01);
  // DCE
  P("DCE", "m", "豆粕", 1, 0, 10, 3300, 0.012, 0.07, 0.08, 1.5, S::kNight2300, Mask({1, 3, 5, 7, 8, 9, 11, 12}), 11, kMonths159, E::kTenthTradingDay, 1200000, 2500000, 0.0);
  P("DCE", "i", "铁矿石", 0.5, 1, 100, 800, 0.020, 0.11, 0.12, 5.0, S::kNight2300, kAllMonths, 11, kMonths159, E::kTenthTradingDay, 500000, 700000, -0.04);
  P("DCE", "y", "豆油", 2, 0, 10, 8000, 0.013, 0.07, 0.08, 2.5, S::kNight2300, Mask({1, 3, 5, 7, 8, 9, 11, 12}), 11, kMonths159, E::kTenthTradingDay, 500000, 600000, 0.0);
  P("DCE", "c", "玉米", 1, 0, 10, 2400, 0.008, 0.06, 0.08, 1.2, S::kNight2300, kOddMonths, 11, kMonths159, E::kTenthTradingDay, 400000, 1200000, 0.01);
  P("DCE", "jd", "鸡蛋", 1, 0, 10, 4000, 0.015, 0.08, 0.09, 1.5, S::kCommodityDay, kAllMonths, 11, kMonths159, E::kTenthTradingDay, 200000, 300000, 0.0);
  // CZCE
  P("CZCE", "SR", "白糖", 1, 0, 10, 6200, 0.010, 0.06, 0.08, 3.0, S::kNight2300, kOddMonths, 11, kMonths159, E::kTenthTradingDay, 300000, 600000, 0.0);
  P("CZCE", "CF", "棉花", 5, 0, 5, 15500, 0.011, 0.06, 0.08, 4.3, S::kNight2300, kOddMonths, 11, kMonths159, E::kTenthTradingDay, 300000, 500000, 0.0);
  P("CZCE", "TA", "PTA", 2, 0, 5, 5800, 0.014, 0.07, 0.08, 3.0, S::kNight2300, kAllMonths, 11, kMonths159, E::kTenthTradingDay, 800000, 1000000, 0.0);
  P("CZCE", "MA", "甲醇", 1, 0, 10, 2500, 0.015, 0.07, 0.08, 2.0, S::kNight2300, kAllMonths, 11, kMonths159, E::kTenthTradingDay, 900000, 900000, 0.0);
  P("CZCE", "AP", "苹果", 1, 0, 10, 8000, 0.018, 0.09, 0.10, 5.0, S::kCommodityDay, Mask({1, 3, 4, 5, 10, 11, 12}), 11, Mask({1, 5, 10}), E::kTenthTradingDay, 150000, 200000, 0.0);
  // CFFEX: no price limits shown
  ProductSpec* p;
  // cffex_index switches listed months and listing days to the current, next and quarterly scheme,
  // and index links the future to a spot whose level it follows.
  p = P("CFFEX", "IF", "沪深300股指", 0.2, 1, 300, 3800, 0.013, kNaN, 0.12, 23.0, S::kFinance, kAllMonths, 12, kAllMonths, E::kThirdFriday, 100000, 200000, -0.02);
  p->cffex_index = true; p->max_market = 10; p->max_limit = 20; p->index = "SSE.000300";
  p = P("CFFEX", "IH", "上证50股指", 0.2, 1, 300, 2600, 0.012, kNaN, 0.12, 16.0, S::kFinance, kAllMonths, 12, kAllMonths, E::kThirdFriday, 50000, 80000, -0.02);
  p->cffex_index = true; p->max_market = 10; p->max_limit = 20; p->index = "SSE.000016";
  p = P("CFFEX", "IC", "中证500股指", 0.2, 1, 200, 5500, 0.015, kNaN, 0.14, 25.0, S::kFinance, kAllMonths, 12, kAllMonths, E::kThirdFriday, 80000, 200000, -0.05);
  p->cffex_index = true; p->max_market = 10; p->max_limit = 20; p->index = "SSE.000905";
  p = P("CFFEX", "IM", "中证1000股指", 0.2, 1, 200, 6000, 0.017, kNaN, 0.15, 27.0, S::kFinance, kAllMonths, 12, kAllMonths, E::kThirdFriday, 100000, 200000, -0.06);
  p->cffex_index = true; p->max_market = 10; p->max_limit = 20; p->index = "SSE.000852";
  // Bond futures list quarterly months only and close at 15:15 through the kBond session.
  p = P("CFFEX", "T", "十年期国债", 0.005, 3, 10000, 102, 0.003, kNaN, 0.02, 3.0, S::kBond, kQuarterMonths, 9, kQuarterMonths, E::kSecondFriday, 80000, 200000, 0.0);
  p->max_market = 50; p->max_limit = 200;
  p = P("CFFEX", "TF", "五年期国债", 0.005, 3, 10000, 103, 0.002, kNaN, 0.012, 3.0, S::kBond, kQuarterMonths, 9, kQuarterMonths, E::kSecondFriday, 50000, 150000, 0.0);
  p->max_market = 50; p->max_limit = 200;
  // GFEX
  P("GFEX", "si", "工业硅", 5, 0, 5, 13000, 0.015, 0.08, 0.09, 3.0, S::kCommodityDay, kAllMonths, 11, kMonths159, E::kDay15, 100000, 200000, 0.0);
  P("GFEX", "lc", "碳酸锂", 50, 0, 1, 100000, 0.030, 0.12, 0.12, 3.2, S::kCommodityDay, kAllMonths, 11, kMonths159, E::kDay15, 300000, 300000, -0.05);

  // Options on commodity futures: strike step, options on the nearest listed contracts.
  for (auto& prod : products_) {
    // Only these three products get options. Every other product keeps option_contracts at 0, so
    // HasOptions and the option part of Query skip it.
    if (prod.exchange == "SHFE" && prod.product == "cu") { prod.option_contracts = 6; prod.option_step = 1000; }
    if (prod.exchange == "DCE" && prod.product == "m") { prod.option_contracts = 6; prod.option_step = 50; }
    if (prod.exchange == "CZCE" && prod.product == "SR") { prod.option_contracts = 6; prod.option_step = 100; }
  }

  // Stocks, ETFs and indexes all trade on the finance session; an ETF's last field names the index
  // spot it tracks.
  const int32_t stock = Cls(md::ProductClass::STOCK), fund = Cls(md::ProductClass::FUND), index = Cls(md::ProductClass::INDEX);
  spots_ = {
      {"SSE", "600000", "浦江银行", stock, 8.0, 0.015, 0.01, 2, 0.10, 40000000, 5.0, ""},
      {"SSE", "600519", "黔山酒业", stock, 1700.0, 0.018, 0.01, 2, 0.10, 3000000, 5.0, ""},
      {"SSE", "601318", "华平保险", stock, 45.0, 0.018, 0.01, 2, 0.10, 50000000, 5.0, ""},
      {"SSE", "688981", "芯海科技", stock, 50.0, 0.030, 0.01, 2, 0.20, 40000000, 5.0, ""},
      {"SZSE", "000001", "深发银行", stock, 11.0, 0.016, 0.01, 2, 0.10, 90000000, 5.0, ""},
      {"SZSE", "000858", "五谷酒业", stock, 150.0, 0.020, 0.01, 2, 0.10, 15000000, 5.0, ""},
      {"SZSE", "300750", "宁海新能源", stock, 200.0, 0.028, 0.01, 2, 0.20, 20000000, 5.0, ""},
      {"SZSE", "002594", "比翼汽车", stock, 250.0, 0.025, 0.01, 2, 0.10, 20000000, 5.0, ""},
      {"SSE", "510050", "上证50ETF", fund, 2.7, 0.011, 0.001, 3, 0.10, 300000000, 5.0, "SSE.000016"},
      {"SSE", "510300", "沪深300ETF", fund, 3.8, 0.012, 0.001, 3, 0.10, 300000000, 5.0, "SSE.000300"},
      {"SSE", "510500", "中证500ETF", fund, 6.0, 0.014, 0.001, 3, 0.10, 200000000, 5.0, "SSE.000905"},
      {"SZSE", "159919", "沪深300ETF", fund, 3.9, 0.012, 0.001, 3, 0.10, 200000000, 5.0, "SSE.000300"},
      {"SZSE", "159915", "创业板ETF", fund, 2.1, 0.018, 0.001, 3, 0.10, 400000000, 5.0, ""},
      {"SSE", "000300", "沪深300", index, 3800.0, 0.012, 0.01, 2, kNaN, 150000000, 0.0, ""},
      {"SSE", "000016", "上证50", index, 2600.0, 0.011, 0.01, 2, kNaN, 50000000, 0.0, ""},
      {"SSE", "000905", "中证500", index, 5500.0, 0.014, 0.01, 2, kNaN, 120000000, 0.0, ""},
      {"SSE", "000852", "中证1000", index, 6000.0, 0.017, 0.01, 2, kNaN, 100000000, 0.0, ""},
  };
  // Each spec gives the underlying, the exchange, the prefix and digit that open an ETF option's
  // eight-digit id, the name used in ids, the strike step, and whether the underlying is an index.
  finance_options_ = {
      {"SSE.510050", "SSE", "1", '0', "50ETF", 0.05, false},
      {"SSE.510300", "SSE", "1", '3', "300ETF", 0.05, false},
      {"SZSE.159919", "SZSE", "9", '9', "300ETF", 0.05, false},
      {"SSE.000300", "CFFEX", "", '0', "IO", 50.0, true},
  };
}

const ProductSpec* Catalogue::FindProduct(const std::string& exchange, const std::string& product) const {
  // Linear search returning a pointer into products_, which does not move after construction.
  for (auto& p : products_)
    if (p.exchange == exchange && p.product == product) return &p;
  return nullptr;
}

const Catalogue::SpotSpec* Catalogue::FindSpot(const std::string& symbol) const {
  // Matches the full "EXCHANGE.code" symbol.
  for (auto& s : spots_)
    if (symbol == s.exchange + "." + s.code) return &s;
  return nullptr;
}

EntryPtr Catalogue::Intern(const std::string& symbol, const std::shared_ptr<CatalogueEntry>& entry) const {
  // If another thread interned the symbol between Cached and this call, its entry wins and this
  // one is dropped, so every caller sees one entry per symbol.
  std::lock_guard<std::mutex> lock(mu_);
  auto it = cache_.find(symbol);
  if (it != cache_.end()) return it->second;
  cache_[symbol] = entry;
  return entry;
}

EntryPtr Catalogue::MakeFuture(const ProductSpec& p, int year, int month) const {
  // CZCE writes one year digit, the others two: May 2024 is "405" on CZCE and "2405" elsewhere.
  const std::string code = p.exchange == "CZCE" ? Digits(year % 10, 1) + Digits(month, 2) : Digits(year % 100, 2) + Digits(month, 2);
  const std::string symbol = p.exchange + "." + p.product + code;
  if (EntryPtr hit = Cached(symbol)) return hit;
  auto e = std::make_shared<CatalogueEntry>();
  e->kind = EntryKind::kFuture;
  e->product = &p;
  e->expire_ns = ContractExpiryNs(p.expiry, year, month, p.session == SessionKind::kBond);
  // Bit month - 1 of main_mask marks a main month, which weighs more in Liquidity.
  e->main_month = (p.main_mask >> (month - 1)) & 1;
  auto r = std::make_shared<md::Instrument>();
  r->exchange_id = p.exchange;
  r->ins_class = Cls(md::ProductClass::FUTURE);
  SetSessions(*r, p.session);
  r->symbol = symbol;
  r->instrument_id = p.product + code;
  r->instrument_name = p.name + code;
  r->instrument_code = r->instrument_id;
  r->price_tick = p.price_tick;
  r->price_decs = p.price_decs;
  r->volume_multiple = p.multiplier;
  r->max_market_order_volume = p.max_market;
  r->max_limit_order_volume = p.max_limit;
  r->expire_datetime = e->expire_ns;
  r->last_exercise_datetime = e->expire_ns;
  r->last_exercise_date = DateText(e->expire_ns);
  r->delivery_year = year;
  r->delivery_month = month;
  r->product_id = p.product;
  e->info = r;
  e->path = ProductPath(p, symbol);
  e->path.carry = p.carry;
  // The path runs from the listing day to the trading day of expiry.
  e->path.first_day = FutureListingDay(p, year * 12 + month - 1);
  e->path.last_day = TradingDayIndex(LocalDayOf(e->expire_ns));
  // Months of a product: the product's level and a calendar spread of whole ticks, read off
  // the product's curve (term_structure.h).
  e->path.link = PathLink::kCalendar;
  // A product naming an index that is a known spot takes that index's factor walk, level and
  // volatility.
  if (const SpotSpec* index = p.index.empty() ? nullptr : FindSpot(p.index)) {
    // An index future's level is its index's, its spread the basis (nothing by its last day).
    e->index = p.index;
    e->path.factor_key = HashText(p.index);
    e->path.base_price = index->base_price;
    e->path.daily_vol = index->daily_vol;
  }
  e->margin_ratio = p.margin_ratio;
  e->commission = p.commission;
  return Intern(symbol, e);
}

EntryPtr Catalogue::MakeCont(const ProductSpec& p, bool index) const {
  // CONT. marks the continuous series and INDEX. the product index, each followed by exchange and
  // product.
  const std::string symbol = std::string(index ? "INDEX." : "CONT.") + p.exchange + "." + p.product;
  if (EntryPtr hit = Cached(symbol)) return hit;
  auto e = std::make_shared<CatalogueEntry>();
  e->kind = index ? EntryKind::kProductIndex : EntryKind::kCont;
  e->product = &p;
  auto r = std::make_shared<md::Instrument>();
  r->exchange_id = index ? "INDEX" : "CONT";
  r->ins_class = Cls(index ? md::ProductClass::INDEX : md::ProductClass::CONT);
  SetSessions(*r, p.session);
  r->symbol = symbol;
  r->instrument_id = p.exchange + "." + p.product;
  r->instrument_name = p.name + (index ? "指数" : "主连");
  r->instrument_code = r->instrument_id;
  r->price_tick = p.price_tick;
  r->price_decs = p.price_decs;
  r->volume_multiple = p.multiplier;
  r->product_id = p.product;
  e->info = r;
  e->path = ProductPath(p, symbol);
  e->path.link = index ? PathLink::kProductIndex : PathLink::kCalendar;
  if (const SpotSpec* spot = p.index.empty() ? nullptr : FindSpot(p.index)) {
    // Index futures' records follow the index's path, as their months do.
    e->path.factor_key = HashText(p.index);
    e->path.base_price = spot->base_price;
    e->path.daily_vol = spot->daily_vol;
  }
  // With integer arithmetic, a base_oi of 200000 gives 500000.
  e->path.base_volume = p.base_volume * 2;
  e->path.base_oi = p.base_oi * 5 / 2;
  e->margin_ratio = p.margin_ratio;
  e->commission = p.commission;
  return Intern(symbol, e);
}

EntryPtr Catalogue::MakeSpot(const SpotSpec& s) const {
  const std::string symbol = s.exchange + "." + s.code;
  if (EntryPtr hit = Cached(symbol)) return hit;
  auto e = std::make_shared<CatalogueEntry>();
  e->kind = EntryKind::kSpot;
  auto r = std::make_shared<md::Instrument>();
  r->exchange_id = s.exchange;
  r->ins_class = s.ins_class;
  SetSessions(*r, SessionKind::kFinance);
  r->symbol = symbol;
  r->instrument_id = s.code;
  r->instrument_name = s.name;
  r->instrument_code = s.code;
  r->price_tick = s.tick;
  r->price_decs = s.decs;
  r->volume_multiple = 1;
  // Indexes take no orders, so both order limits are 0.
  const bool tradable = s.ins_class != Cls(md::ProductClass::INDEX);
  r->max_market_order_volume = tradable ? 1000000 : 0;
  r->max_limit_order_volume = tradable ? 1000000 : 0;
  r->product_id = s.code;
  e->info = r;
  e->path.key = HashText(symbol);
  e->path.factor_key = e->path.key;
  e->path.base_price = s.base_price;
  e->path.daily_vol = s.daily_vol;
  // The ETF keeps its own base price but takes the index's factor key and volatility.
  if (const SpotSpec* index = s.tracks.empty() ? nullptr : FindSpot(s.tracks)) {
    // An ETF is its index times a fixed ratio, with a small tracking difference.
    e->path.factor_key = HashText(s.tracks);
    e->path.daily_vol = index->daily_vol;
    e->path.offset_scale = 0.0001;
  }
  e->path.price_tick = s.tick;
  e->path.price_decs = s.decs;
  e->path.limit_pct = s.limit_pct;
  e->path.base_volume = s.base_volume;
  e->path.session = SessionKind::kFinance;
  e->margin_ratio = 0.0;
  e->commission = s.commission;
  return Intern(symbol, e);
}

namespace {

// Strikes either side of the at-the-money one on a series' first day.
constexpr int kInitialStrikes = 7;
// ETF option codes number a series' strikes in two digits; adjusted contracts take 50 to 53.
constexpr int kAdjustedCode = 50;
constexpr int kAdjustedStrikes = 4;
// Positions 0 to 95 fit the two-digit codes once four codes are left for adjusted contracts.
constexpr int kCodeCapacity = 100 - kAdjustedStrikes;

// Positions from 50 on move up four codes: position 50 gets code 54 and position 95 gets code 99.
int CodeOfPosition(int position) { return position < kAdjustedCode ? position : position + kAdjustedStrikes; }

// The trading day an instant belongs to (a night session's evening belongs to the next day).
int64_t DayOf(int64_t ref_ns) { return LocateTradingDay(ref_ns).day_index; }

// Noon of a trading day: the instant a series' listing is decided for that day.
int64_t NoonOf(int64_t day) { return DayTimeToNs(day, 12 * 3600 * kNsPerSec); }

// First day in [lo, hi] for which `listed` holds, when it holds from some day on (hi if none).
template <typename Pred>
int64_t FirstListedDay(int64_t lo, int64_t hi, Pred listed) {
  // Binary search for the first true day. It is correct only when listed turns from false to true
  // once over [lo, hi].
  while (lo < hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    if (listed(mid)) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
}

// Because 12 is even, mi % 2 follows month - 1, so January, March and the other odd months of ETF
// options carry adjusted contracts; index options never do.
bool WithAdjusted(bool index, int month_index) { return !index && month_index % 2 == 0; }

}  // namespace

int64_t Catalogue::CommodityListingDay(const CatalogueEntry& u) const {
  // Cached per underlying symbol. The lock is dropped during the search, so two threads may both
  // compute the day and store the same value.
  const std::string& key = u.info->symbol;
  {
    std::lock_guard<std::mutex> lock(series_mu_);
    auto it = listing_days_.find(key);
    if (it != listing_days_.end()) return it->second;
  }
  const ProductSpec& p = *u.product;
  const int mi = u.info->delivery_year * 12 + u.info->delivery_month - 1;
  const int64_t hi = TradingDayIndex(LocalDayOf(OptionExpiryNs(u)));
  // hi is the option's expiry day and lo a trading day about 800 calendar days before the future's
  // expiry. The min makes the search return hi at once if lo lies above it.
  const int64_t lo = TradingDayIndex(TradingDateOnOrAfter(LocalDayOf(u.expire_ns) - 800));
  // A contract moves up the listed months as nearer ones expire: once among the first ones
  // with options, it stays there.
  const int64_t day = FirstListedDay(std::min(lo, hi), hi, [&](int64_t k) {
    // At noon of day k, the future must be among the first option_contracts listed months.
    const auto listed = ListedMonths(p, NoonOf(k));
    const auto at = std::find(listed.begin(), listed.end(), mi);
    return at != listed.end() && at - listed.begin() < p.option_contracts;
  });
  std::lock_guard<std::mutex> lock(series_mu_);
  listing_days_[key] = day;
  return day;
}

int64_t Catalogue::FutureListingDay(const ProductSpec& p, int mi) const {
  if (p.cffex_index) {
    // The current and next month and the next two quarterly months (ListedMonths): a month
    // joins them once the month two before it expired, a quarterly month once the one eight before did.
    const int before = IsQuarter(mi) ? mi - 8 : mi - 2;
    const int64_t expiry = ContractExpiryNs(p.expiry, before / 12, before % 12 + 1, p.session == SessionKind::kBond);
    // The listing day is the trading date after that expiry's local date.
    return TradingDayIndex(NextTradingDate(LocalDayOf(expiry)));
  }
  // The months of the horizon ahead: from the first trading day of the month the horizon before.
  const int first = mi - p.horizon_months;
  // With horizon 11, a May contract lists from the first trading day of the previous June.
  return TradingDayIndex(TradingDateOnOrAfter(DaysFromCivil(first / 12, first % 12 + 1, 1)));
}

int64_t Catalogue::FinanceListingDay(const EtfOptionSpec& spec, int mi) const {
  // The key joins underlying and month index with '|', which the plain future symbols keyed by
  // CommodityListingDay do not contain.
  const std::string key = spec.underlying + "|" + std::to_string(mi);
  {
    std::lock_guard<std::mutex> lock(series_mu_);
    auto it = listing_days_.find(key);
    if (it != listing_days_.end()) return it->second;
  }
  const ExpiryRule rule = spec.index ? ExpiryRule::kThirdFriday : ExpiryRule::kFourthWednesday;
  const int64_t expiry = ContractExpiryNs(rule, mi / 12, mi % 12 + 1, false);
  const int64_t hi = TradingDayIndex(LocalDayOf(expiry));
  // Searches the trading days from about 500 calendar days before expiry up to expiry.
  const int64_t lo = TradingDayIndex(TradingDateOnOrAfter(LocalDayOf(expiry) - 500));
  // A month joins the listed near or quarterly months and stays until it expires (a last day
  // moved into the next month by a holiday is past the listed months: listed before).
  const int64_t day = FirstListedDay(std::min(lo, hi), hi, [&](int64_t k) {
    const auto months = FinanceOptionMonths(spec, NoonOf(k), false);
    // A month earlier than the first listed one counts as listed. This keeps the predicate true
    // once it turns true, as FirstListedDay needs.
    return std::find(months.begin(), months.end(), mi) != months.end() || (!months.empty() && mi < months.front());
  });
  std::lock_guard<std::mutex> lock(series_mu_);
  listing_days_[key] = day;
  return day;
}

std::shared_ptr<const StrikeSeries> Catalogue::CommoditySeries(const CatalogueEntry& u) const {
  const std::string& key = u.info->symbol;
  {
    std::lock_guard<std::mutex> lock(series_mu_);
    auto it = series_.find(key);
    if (it != series_.end()) return it->second;
  }
  const int64_t first = CommodityListingDay(u);
  const int64_t last = TradingDayIndex(LocalDayOf(OptionExpiryNs(u)));
  // The series takes day k's pre-settlement price from the callback, or the underlying's base
  // price when no callback was given.
  auto series = std::make_shared<const StrikeSeries>(first, last, u.product->option_step, kInitialStrikes, [&](int64_t k) {
    return pre_settlement_ ? pre_settlement_(u, k) : u.path.base_price;
  });
  std::lock_guard<std::mutex> lock(series_mu_);
  // emplace keeps an entry that another thread stored meanwhile and returns that one.
  return series_.emplace(key, series).first->second;
}

std::shared_ptr<const StrikeSeries> Catalogue::FinanceSeries(const EtfOptionSpec& spec, int mi) const {
  const std::string key = spec.underlying + "|" + std::to_string(mi);
  {
    std::lock_guard<std::mutex> lock(series_mu_);
    auto it = series_.find(key);
    if (it != series_.end()) return it->second;
  }
  EntryPtr under = Find(spec.underlying, 0);
  // Without its underlying the month has no series.
  if (!under) return nullptr;
  const ExpiryRule rule = spec.index ? ExpiryRule::kThirdFriday : ExpiryRule::kFourthWednesday;
  const int64_t first = FinanceListingDay(spec, mi);
  const int64_t last = TradingDayIndex(LocalDayOf(ContractExpiryNs(rule, mi / 12, mi % 12 + 1, false)));
  // A month with adjusted contracts lists one standard strike fewer either side.
  const int initial = WithAdjusted(spec.index, mi) ? kInitialStrikes - 1 : kInitialStrikes;
  auto series = std::make_shared<const StrikeSeries>(first, last, spec.step, initial, [&](int64_t k) {
    return pre_settlement_ ? pre_settlement_(*under, k) : under->path.base_price;
  });
  std::lock_guard<std::mutex> lock(series_mu_);
  return series_.emplace(key, series).first->second;
}

EntryPtr Catalogue::MakeCommodityOption(const CatalogueEntry& u, int option_class, double strike, int64_t list_day) const {
  const ProductSpec& p = *u.product;
  // option_class 1 is a call; any other value is a put.
  const std::string cp = option_class == 1 ? "C" : "P";
  std::string id;
  // DCE ids set the class between dashes, while others run it in: m2405-C-3000 against
  // cu2405C70000.
  if (p.exchange == "DCE") {
    id = u.info->instrument_id + "-" + cp + "-" + StrikeText(strike);
  } else {
    id = u.info->instrument_id + cp + StrikeText(strike);
  }
  const std::string symbol = p.exchange + "." + id;
  if (EntryPtr hit = Cached(symbol)) return hit;
  const int64_t expire_ns = OptionExpiryNs(u);
  const double tick = p.product == "cu" ? 1.0 : 0.5;
  const int decs = p.product == "cu" ? 0 : 1;
  auto r = std::make_shared<md::Instrument>();
  auto e = NewOption(u, symbol, option_class, strike, expire_ns, list_day, p.session, *r);
  e->product = &p;
  r->exchange_id = p.exchange;
  r->instrument_id = id;
  r->instrument_name = u.info->instrument_name + (option_class == 1 ? "购" : "沽") + StrikeText(strike);
  r->instrument_code = id;
  r->price_tick = tick;
  r->price_decs = decs;
  r->volume_multiple = p.multiplier;
  r->max_market_order_volume = 50;
  r->max_limit_order_volume = 100;
  // Commodity options use exercise type A, and the finance options below use E.
  r->exercise_type = static_cast<int32_t>(md::OptionExerciseType::A);
  r->delivery_year = u.info->delivery_year;
  r->delivery_month = u.info->delivery_month;
  r->product_id = p.product + "_o";
  e->info = r;
  e->path.price_tick = tick;
  e->path.price_decs = decs;
  e->path.limit_pct = p.limit_pct;
  e->path.base_volume = p.base_volume / 40;
  e->path.base_oi = p.base_oi / 30;
  e->margin_ratio = p.margin_ratio;
  e->commission = 1.5;
  return Intern(symbol, e);
}

EntryPtr Catalogue::MakeFinanceOption(const EtfOptionSpec& spec, int year, int month, int option_class, int code_index,
                                      double strike, bool adjusted, int64_t list_day) const {
  EntryPtr under = Find(spec.underlying, 0);
  if (!under) return nullptr;
  const int64_t expire_ns =
      ContractExpiryNs(spec.index ? ExpiryRule::kThirdFriday : ExpiryRule::kFourthWednesday, year, month, false);
  const int mi = year * 12 + month - 1;
  const std::string cp = option_class == 1 ? "C" : "P";
  std::string id, code, name;
  if (spec.index) {
    // Index option ids read like IO2405-C-3800.
    id = spec.name + Digits(year % 100, 2) + Digits(month, 2) + "-" + cp + "-" + StrikeText(strike);
    code = id;
    name = "沪深300指数" + std::string(option_class == 1 ? "购" : "沽") + Digits(month, 1) + "月" + StrikeText(strike);
  } else {
    // An ETF id is prefix, digit, three-digit months since January 2000 modulo 1000, 0 for calls
    // or 5 for puts, then the two-digit code. May 2024 is mi 24292, 292 months on, so a 510050
    // call with code 3 is 10292003.
    const int months_since = (mi - 2000 * 12) % 1000;
    id = spec.code_prefix + std::string(1, spec.digit) + Digits(months_since, 3) + (option_class == 1 ? "0" : "5") +
         Digits(code_index, 2);
    const std::string ucode = under->info->instrument_id;
    // The trading code is the underlying code, the class, yymm, A for adjusted or M for standard,
    // then the strike in thousandths over five digits (2.45 gives 02450).
    code = ucode + cp + Digits(year % 100, 2) + Digits(month, 2) + (adjusted ? "A" : "M") +
           Digits(static_cast<int>(std::llround(strike * 1000)), 5);
    name = spec.name + (option_class == 1 ? "购" : "沽") + std::to_string(month) + "月" +
           std::to_string(static_cast<int>(std::llround(strike * 1000))) + (adjusted ? "A" : "");
  }
  const std::string symbol = spec.exchange + "." + id;
  if (EntryPtr hit = Cached(symbol)) return hit;
  auto r = std::make_shared<md::Instrument>();
  auto e = NewOption(*under, symbol, option_class, strike, expire_ns, list_day, SessionKind::kFinance, *r);
  r->exchange_id = spec.exchange;
  r->instrument_id = id;
  r->instrument_name = name;
  r->instrument_code = code;
  r->price_tick = spec.index ? 0.2 : 0.0001;
  r->price_decs = spec.index ? 1 : 4;
  // Adjusted ETF contracts carry 10250 units instead of 10000.
  r->volume_multiple = spec.index ? 100 : (adjusted ? 10250 : 10000);
  r->max_market_order_volume = spec.index ? 10 : 50;
  r->max_limit_order_volume = spec.index ? 20 : 100;
  r->exercise_type = static_cast<int32_t>(md::OptionExerciseType::E);
  r->delivery_year = year;
  r->delivery_month = month;
  r->product_id = spec.index ? "IO" : under->info->instrument_id + "_o";
  e->info = r;
  e->path.price_tick = r->price_tick;
  e->path.price_decs = r->price_decs;
  e->path.limit_pct = spec.index ? kNaN : 0.10;
  e->path.base_volume = spec.index ? 3000 : 20000;
  e->path.base_oi = spec.index ? 5000 : 40000;
  e->margin_ratio = 0.12;
  e->commission = spec.index ? 15.0 : 1.7;
  return Intern(symbol, e);
}

std::vector<int> Catalogue::ListedMonths(const ProductSpec& p, int64_t ref_ns) const {
  std::vector<int> out;
  const int cur = MonthIndexOf(ref_ns);
  const bool bond = p.session == SessionKind::kBond;
  if (p.cffex_index) {
    int taken = 0;
    int mi = cur;
    // Index futures take the first two months from the current one that are not yet expired, then
    // the next two quarterly months after them.
    for (; taken < 2; ++mi) {
      if (ContractExpiryNs(p.expiry, mi / 12, mi % 12 + 1, bond) >= ref_ns) {
        out.push_back(mi);
        ++taken;
      }
    }
    for (int q = 0; q < 2; ++mi) {
      if (IsQuarter(mi)) {
        out.push_back(mi);
        ++q;
      }
    }
    return out;
  }
  // Other products take every mask month within horizon_months from now whose expiry is still
  // ahead.
  for (int mi = cur; mi <= cur + p.horizon_months; ++mi) {
    if (!((p.month_mask >> (mi % 12)) & 1)) continue;
    if (ContractExpiryNs(p.expiry, mi / 12, mi % 12 + 1, bond) < ref_ns) continue;
    out.push_back(mi);
  }
  return out;
}

std::vector<int> Catalogue::RecentExpiredMonths(const ProductSpec& p, int64_t ref_ns, int64_t span_days) const {
  std::vector<int> out;
  const int cur = MonthIndexOf(ref_ns);
  const bool bond = p.session == SessionKind::kBond;
  // Looks back span_days / 28 + 1 months (7 for 183 days) and keeps the months that expired within
  // the span.
  for (int mi = cur - (static_cast<int>(span_days) / 28 + 1); mi <= cur; ++mi) {
    if (!((p.month_mask >> (mi % 12)) & 1)) continue;
    const int64_t e = ContractExpiryNs(p.expiry, mi / 12, mi % 12 + 1, bond);
    if (e < ref_ns && e >= ref_ns - span_days * 86400 * kNsPerSec) out.push_back(mi);
  }
  return out;
}

std::vector<int> Catalogue::FinanceOptionMonths(const EtfOptionSpec& spec, int64_t ref_ns, bool expired) const {
  std::vector<int> out;
  const int cur = MonthIndexOf(ref_ns);
  const ExpiryRule rule = spec.index ? ExpiryRule::kThirdFriday : ExpiryRule::kFourthWednesday;
  auto expiry = [&](int mi) { return ContractExpiryNs(rule, mi / 12, mi % 12 + 1, false); };
  if (expired) {
    // Expired months are taken from the last three calendar months and kept if they expired within
    // 70 days.
    for (int mi = cur - 2; mi <= cur; ++mi)
      if (expiry(mi) < ref_ns && expiry(mi) >= ref_ns - 70 * 86400 * kNsPerSec) out.push_back(mi);
    return out;
  }
  // Takes the near months (three for index options, two for ETFs) from the current one, then that
  // many quarterly months after them.
  const int near = spec.index ? 3 : 2;
  const int quarters = spec.index ? 3 : 2;
  int mi = cur;
  for (int taken = 0; taken < near; ++mi) {
    if (expiry(mi) >= ref_ns) {
      out.push_back(mi);
      ++taken;
    }
  }
  for (int q = 0; q < quarters; ++mi) {
    if (IsQuarter(mi)) {
      out.push_back(mi);
      ++q;
    }
  }
  return out;
}

std::vector<int> Catalogue::ListedFinanceMonths(const EtfOptionSpec& spec, int64_t ref_ns) const {
  std::vector<int> out;
  const int cur = MonthIndexOf(ref_ns);
  const int64_t day = DayOf(ref_ns);
  const ExpiryRule rule = spec.index ? ExpiryRule::kThirdFriday : ExpiryRule::kFourthWednesday;
  // Near months and up to three quarters after them: never more than 15 months ahead.
  for (int mi = cur - 1; mi <= cur + 15; ++mi) {
    if (ContractExpiryNs(rule, mi / 12, mi % 12 + 1, false) < ref_ns) continue;
    if (day >= FinanceListingDay(spec, mi)) out.push_back(mi);
  }
  return out;
}

bool Catalogue::HasOptions(const CatalogueEntry& future, int64_t ref_ns) const {
  if (future.product->option_contracts == 0) return false;
  // Options exist from the day found by CommodityListingDay on.
  return DayOf(ref_ns) >= CommodityListingDay(future);
}

std::vector<EntryPtr> Catalogue::CommodityOptions(const CatalogueEntry& u, int64_t day) const {
  std::vector<EntryPtr> out;
  auto series = CommoditySeries(u);
  // Range gives the strike indices listed by day. Each strike yields a call and a put with that
  // strike's listing day.
  const auto [lo, hi] = series->Range(day);
  for (int32_t g = lo; g <= hi; ++g) {
    const double strike = series->Strike(g);
    const int64_t listed = series->ListDay(g);
    out.push_back(MakeCommodityOption(u, 1, strike, listed));
    out.push_back(MakeCommodityOption(u, 2, strike, listed));
  }
  return out;
}

namespace {

// Adjusted contracts after a distribution: four strikes around the series' first at-the-money
// one, 2.5% lower.
double AdjustedStrike(const StrikeSeries& series, int i) {
  // Takes the centre of the strikes listed on the first day. For i from 0 to 3, indices centre - 2
  // to centre + 1 are multiplied by the step and 0.975, then rounded to thousandths. With step
  // 0.05 and centre 54, i = 0 gives 52 * 0.05 * 0.975 = 2.535.
  const auto [lo, hi] = series.Range(series.first_day());
  const int32_t centre = lo + (hi - lo) / 2;
  return std::round((centre + i - 2) * series.step() * 0.975 * 1000) / 1000;
}

}  // namespace

std::vector<EntryPtr> Catalogue::FinanceOptions(const EtfOptionSpec& spec, int year, int month, int64_t day) const {
  std::vector<EntryPtr> out;
  const int mi = year * 12 + month - 1;
  auto series = FinanceSeries(spec, mi);
  if (!series || day < series->first_day()) return out;
  const auto& order = series->order();
  for (int cp = 1; cp <= 2; ++cp) {
    // Standard contracts take codes by position in listing order; positions at or past
    // kCodeCapacity get none.
    for (size_t pos = 0; pos < order.size() && pos < static_cast<size_t>(kCodeCapacity); ++pos) {
      const int64_t listed = series->ListDay(order[pos]);
      if (listed > day) break;  // listing order
      out.push_back(MakeFinanceOption(spec, year, month, cp, CodeOfPosition(static_cast<int>(pos)),
                                      series->Strike(order[pos]), false, listed));
    }
    // Adjusted contracts list on the series' first day under codes 50 to 53.
    if (WithAdjusted(spec.index, mi))
      for (int i = 0; i < kAdjustedStrikes; ++i)
        out.push_back(MakeFinanceOption(spec, year, month, cp, kAdjustedCode + i, AdjustedStrike(*series, i), true,
                                        series->first_day()));
  }
  // MakeFinanceOption returns null when the underlying is unknown, and those entries are dropped
  // here.
  out.erase(std::remove(out.begin(), out.end(), nullptr), out.end());
  return out;
}

EntryPtr Catalogue::FinanceOptionByCode(const EtfOptionSpec& spec, int year, int month, int option_class, int code,
                                        int64_t day) const {
  const int mi = year * 12 + month - 1;
  auto series = FinanceSeries(spec, mi);
  if (!series || day < series->first_day() || code < 0) return nullptr;
  // Adjusted codes go straight to AdjustedStrike; only months for which WithAdjusted holds have
  // them.
  if (code >= kAdjustedCode && code < kAdjustedCode + kAdjustedStrikes) {
    if (!WithAdjusted(spec.index, mi)) return nullptr;
    return MakeFinanceOption(spec, year, month, option_class, code, AdjustedStrike(*series, code - kAdjustedCode), true,
                             series->first_day());
  }
  // Inverse of CodeOfPosition: codes from 54 move down four to their position.
  const size_t pos = static_cast<size_t>(code < kAdjustedCode ? code : code - kAdjustedStrikes);
  if (pos >= series->order().size() || pos >= static_cast<size_t>(kCodeCapacity)) return nullptr;
  const int32_t g = series->order()[pos];
  const int64_t listed = series->ListDay(g);
  if (listed > day) return nullptr;
  return MakeFinanceOption(spec, year, month, option_class, code, series->Strike(g), false, listed);
}

EntryPtr Catalogue::FindFuture(const std::string& symbol, int64_t ref_ns) const {
  const size_t dot = symbol.find('.');
  if (dot == std::string::npos) return nullptr;
  const std::string ex = symbol.substr(0, dot);
  const std::string rest = symbol.substr(dot + 1);
  size_t i = 0;
  while (i < rest.size() && std::isalpha(static_cast<unsigned char>(rest[i]))) ++i;
  const ProductSpec* p = FindProduct(ex, rest.substr(0, i));
  if (!p) return nullptr;
  const std::string digits = rest.substr(i);
  const bool czce = ex == "CZCE";
  if (!AllDigits(digits) || digits.size() != (czce ? 3u : 4u)) return nullptr;
  // The last two digits are the month, which must be in the product's month mask.
  const int month = std::atoi(digits.substr(digits.size() - 2).c_str());
  if (month < 1 || month > 12 || !((p->month_mask >> (month - 1)) & 1)) return nullptr;
  int ref_year, rm, rd;
  CivilFromDays(LocalDayOf(ref_ns), &ref_year, &rm, &rd);
  int year;
  if (czce) {
    const int digit = digits[0] - '0';
    // CZCE's one year digit resolves to the year in [ref_year - 5, ref_year + 4] that ends in it.
    // With ref 2024, digit 5 gives 2025 and digit 9 gives 2019.
    year = ref_year - 5;
    while (year % 10 != digit) ++year;
  } else {
    year = 2000 + std::atoi(digits.substr(0, 2).c_str());
  }
  if (year < 2000) return nullptr;
  const int mi = year * 12 + month - 1;
  const int64_t expiry = ContractExpiryNs(p->expiry, year, month, p->session == SessionKind::kBond);
  // A contract not yet expired must be listed at ref_ns; an expired one is accepted in any mask
  // month.
  if (expiry >= ref_ns) {
    auto listed = ListedMonths(*p, ref_ns);
    if (std::find(listed.begin(), listed.end(), mi) == listed.end()) return nullptr;
  }
  return MakeFuture(*p, year, month);
}

EntryPtr Catalogue::FindOption(const std::string& symbol, int64_t ref_ns) const {
  const size_t dot = symbol.find('.');
  if (dot == std::string::npos) return nullptr;
  const std::string ex = symbol.substr(0, dot);
  const std::string rest = symbol.substr(dot + 1);
  // ETF options: eight digits.
  if ((ex == "SSE" || ex == "SZSE") && rest.size() == 8 && AllDigits(rest)) {
    for (auto& spec : finance_options_) {
      // Only the first spec whose prefix and digit match is tried.
      if (spec.index || spec.exchange != ex || rest.substr(0, 1) != spec.code_prefix || rest[1] != spec.digit) continue;
      const int mmm = std::atoi(rest.substr(2, 3).c_str());
      const char cpc = rest[5];
      if (cpc != '0' && cpc != '5') return nullptr;
      const int idx = std::atoi(rest.substr(6, 2).c_str());
      const int ref_mi = MonthIndexOf(ref_ns) - 2000 * 12;
      // mmm counts months modulo 1000, and the cycle nearest the reference month is taken. An mmm
      // of 292 read in month 292 resolves to 24292.
      int mi = mmm + 1000 * static_cast<int>(std::lround((ref_mi - mmm) / 1000.0)) + 2000 * 12;
      EntryPtr e = FinanceOptionByCode(spec, mi / 12, mi % 12 + 1, cpc == '0' ? 1 : 2, idx, DayOf(ref_ns));
      // The entry rebuilt from the code must carry exactly the symbol asked for.
      if (e && e->info->symbol == symbol) return e;
      return nullptr;
    }
    return nullptr;
  }
  // Letters, digits, then C/P (DCE and CFFEX: "-C-"), then the strike.
  size_t i = 0;
  while (i < rest.size() && std::isalpha(static_cast<unsigned char>(rest[i]))) ++i;
  size_t j = i;
  while (j < rest.size() && std::isdigit(static_cast<unsigned char>(rest[j]))) ++j;
  if (i == 0 || j == i || j >= rest.size()) return nullptr;
  const std::string under_id = rest.substr(0, j);
  std::string tail = rest.substr(j);
  const bool dashed = ex == "DCE" || ex == "CFFEX";
  if (dashed) {
    if (tail.size() < 4 || tail[0] != '-' || tail[2] != '-') return nullptr;
    // "-C-3000" becomes "C3000", the form the other exchanges use.
    tail = tail.substr(1, 1) + tail.substr(3);
  }
  if (tail.size() < 2 || (tail[0] != 'C' && tail[0] != 'P')) return nullptr;
  if (ex == "CFFEX") {
    const std::string prefix = rest.substr(0, i);
    for (auto& spec : finance_options_) {
      // For CFFEX index options, the letters must equal the spec's name and be followed by four
      // yymm digits.
      if (!spec.index || prefix != spec.name || j - i != 4) continue;
      const int year = 2000 + std::atoi(rest.substr(i, 2).c_str());
      const int month = std::atoi(rest.substr(i + 2, 2).c_str());
      if (month < 1 || month > 12) return nullptr;
      for (auto& e : FinanceOptions(spec, year, month, DayOf(ref_ns)))
        if (e->info->symbol == symbol) return e;
      return nullptr;
    }
    return nullptr;
  }
  // The underlying must be a future that can be found and already has options, and the symbol must
  // be among its listed strikes.
  EntryPtr u = FindFuture(ex + "." + under_id, ref_ns);
  if (!u || !HasOptions(*u, ref_ns)) return nullptr;
  for (auto& e : CommodityOptions(*u, DayOf(ref_ns)))
    if (e->info->symbol == symbol) return e;
  return nullptr;
}

EntryPtr Catalogue::Cached(const std::string& symbol) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = cache_.find(symbol);
  return it == cache_.end() ? nullptr : it->second;
}

EntryPtr Catalogue::Find(const std::string& symbol, int64_t ref_ns) const {
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = cache_.find(symbol);
    if (it != cache_.end()) {
      const EntryPtr& e = it->second;
      // Entries that do not expire exist at every time; others are re-checked below.
      if (e->kind == EntryKind::kSpot || e->kind == EntryKind::kCont || e->kind == EntryKind::kProductIndex) return e;
    }
  }
  for (auto& s : spots_)
    if (symbol == s.exchange + "." + s.code) return MakeSpot(s);
  if (symbol.rfind("CONT.", 0) == 0 || symbol.rfind("INDEX.", 0) == 0) {
    // A leading 'I' tells INDEX. from CONT.; the text after the prefix is exchange.product.
    const bool index = symbol[0] == 'I';
    const std::string rest = symbol.substr(index ? 6 : 5);
    const size_t dot = rest.find('.');
    if (dot == std::string::npos) return nullptr;
    const ProductSpec* p = FindProduct(rest.substr(0, dot), rest.substr(dot + 1));
    return p ? MakeCont(*p, index) : nullptr;
  }
  // Futures and options go through their finders each time, so a cached one is returned only if it
  // is still valid at ref_ns; the Make calls then hit the cache.
  if (EntryPtr f = FindFuture(symbol, ref_ns)) return f;
  return FindOption(symbol, ref_ns);
}

std::vector<EntryPtr> Catalogue::OptionsOf(const std::string& underlying, int64_t ref_ns) const {
  std::vector<EntryPtr> out;
  for (auto& spec : finance_options_) {
    // Only the first spec for this underlying is used, joining its recently expired and its listed
    // months.
    if (spec.underlying != underlying) continue;
    std::vector<int> months = FinanceOptionMonths(spec, ref_ns, true);
    const std::vector<int> listed = ListedFinanceMonths(spec, ref_ns);
    months.insert(months.end(), listed.begin(), listed.end());
    for (int mi : months) {
      auto v = FinanceOptions(spec, mi / 12, mi % 12 + 1, DayOf(ref_ns));
      out.insert(out.end(), v.begin(), v.end());
    }
    return out;
  }
  EntryPtr u = FindFuture(underlying, ref_ns);
  // Commodity options are returned until 70 days after their expiry.
  if (!u || !HasOptions(*u, ref_ns) || OptionExpiryNs(*u) < ref_ns - 70 * 86400 * kNsPerSec) return out;
  return CommodityOptions(*u, DayOf(ref_ns));
}

namespace {

bool FlagAllows(int32_t flag, bool has_property) {
  // Flag 0 requires the property, 1 requires its absence, and any other value accepts both.
  if (flag == 0) return has_property;
  if (flag == 1) return !has_property;
  return true;
}

}  // namespace

bool PassesFlags(const CatalogueEntry& entry, const CatalogueQuery& query, int64_t ref_ns) {
  // An expiry of INT64_MAX marks an entry that never expires.
  const bool expired = entry.expire_ns != INT64_MAX && entry.expire_ns < ref_ns;
  return FlagAllows(query.expired, expired) && FlagAllows(query.has_night, !entry.info->trading_time_night.empty());
}

std::vector<EntryPtr> Catalogue::Query(const CatalogueQuery& q, int64_t ref_ns) const {
  std::vector<int32_t> classes = q.classes;
  // When no classes are given, options are left out.
  if (classes.empty())
    classes = {Cls(md::ProductClass::FUTURE), Cls(md::ProductClass::CONT), Cls(md::ProductClass::INDEX),
               Cls(md::ProductClass::STOCK), Cls(md::ProductClass::FUND)};
  auto has_class = [&](md::ProductClass c) { return std::find(classes.begin(), classes.end(), Cls(c)) != classes.end(); };
  auto match = [](const std::vector<std::string>& list, const std::string& v) {
    return list.empty() || std::find(list.begin(), list.end(), v) != list.end();
  };
  std::vector<EntryPtr> out;
  for (auto& p : products_) {
    const bool ex_ok = match(q.exchanges, p.exchange);
    const bool pr_ok = match(q.products, p.product);
    if (!pr_ok) continue;
    // Futures need the product's own exchange to pass the exchange filter. Continuous and index
    // records also pass on "CONT" or "INDEX".
    if (has_class(md::ProductClass::FUTURE) && ex_ok) {
      // Futures expired within 183 days come first, then the listed ones.
      for (int mi : RecentExpiredMonths(p, ref_ns, 183)) out.push_back(MakeFuture(p, mi / 12, mi % 12 + 1));
      for (int mi : ListedMonths(p, ref_ns)) out.push_back(MakeFuture(p, mi / 12, mi % 12 + 1));
    }
    if (has_class(md::ProductClass::CONT) && (ex_ok || match(q.exchanges, "CONT"))) out.push_back(MakeCont(p, false));
    if (has_class(md::ProductClass::INDEX) && (ex_ok || match(q.exchanges, "INDEX"))) out.push_back(MakeCont(p, true));
  }
  for (auto& s : spots_) {
    if (!has_class(static_cast<md::ProductClass>(s.ins_class)) || !match(q.exchanges, s.exchange) ||
        !match(q.products, s.code))
      continue;
    out.push_back(MakeSpot(s));
  }
  if (has_class(md::ProductClass::OPTION)) {
    for (auto& p : products_) {
      // Commodity options match by product, or by product plus "_o"; finance options are filtered
      // by their own product_id below.
      if (p.option_contracts == 0 || !match(q.exchanges, p.exchange) ||
          !(match(q.products, p.product) || match(q.products, p.product + "_o")))
        continue;
      for (int mi : ListedMonths(p, ref_ns)) {
        auto v = OptionsOf(MakeFuture(p, mi / 12, mi % 12 + 1)->info->symbol, ref_ns);
        out.insert(out.end(), v.begin(), v.end());
      }
    }
    for (auto& spec : finance_options_) {
      if (!match(q.exchanges, spec.exchange)) continue;
      auto v = OptionsOf(spec.underlying, ref_ns);
      for (auto& e : v)
        if (match(q.products, e->info->product_id)) out.push_back(e);
    }
  }
  // The expired and night flags apply last, to every kind.
  out.erase(std::remove_if(out.begin(), out.end(), [&](const EntryPtr& e) { return !PassesFlags(*e, q, ref_ns); }),
            out.end());
  return out;
}

double Catalogue::Liquidity(const CatalogueEntry& f, int64_t day_index) const {
  // tau counts trading days to the last day, and a contract past it has no liquidity.
  const int64_t tau = f.path.last_day - day_index;
  if (tau < 0) return 0.0;
  double s;
  if (f.product && f.product->cffex_index) {
    // For index futures, nearer months weigh more, decaying over 15 days, but the last two days
    // drop to 0.01.
    s = tau < 2 ? 0.01 : std::exp(-static_cast<double>(tau) / 15.0);
  } else if (f.product && f.product->session == SessionKind::kBond) {
    // Bond futures weigh 0.02 within 20 days of the last day and otherwise decay over 60 days.
    s = tau < 20 ? 0.02 : std::exp(-static_cast<double>(tau) / 60.0);
  } else {
    // Commodities peak 40 days before the last day: 20 days out gives exp(-2.5), about 0.082, and
    // 100 days out gives exp(-0.5), about 0.61.
    s = tau < 40 ? std::exp(-(40.0 - tau) / 8.0) : std::exp(-(tau - 40.0) / 120.0);
  }
  // Months outside main_mask weigh 0.15 of the rest.
  return s * (f.main_month ? 1.0 : 0.15);
}

EntryPtr Catalogue::IndexFutureSettlingWith(const CatalogueEntry& option) const {
  if (option.kind != EntryKind::kOption) return nullptr;
  for (const auto& p : products_) {
    // Looks for the product that names the option's underlying as its index.
    if (p.index.empty() || p.index != option.underlying) continue;
    if (!((p.month_mask >> (option.info->delivery_month - 1)) & 1)) return nullptr;
    EntryPtr f = MakeFuture(p, option.info->delivery_year, option.info->delivery_month);
    // The future is returned only if it ends on the same trading day as the option.
    return f->path.last_day == option.path.last_day ? f : nullptr;
  }
  return nullptr;
}

std::vector<EntryPtr> Catalogue::LiveMonths(const ProductSpec& p, int64_t day_index) const {
  std::vector<EntryPtr> out;
  for (int mi : ListedMonths(p, NoonOf(day_index))) out.push_back(MakeFuture(p, mi / 12, mi % 12 + 1));
  return out;
}

std::string Catalogue::MainContract(const ProductSpec& p, int64_t day_index) const {
  const int64_t ref = DayTimeToNs(day_index, 12 * 3600 * kNsPerSec);
  std::string best;
  double best_w = -1.0;
  // Picks the most liquid listed month. On ties the earlier month is kept, and no listed month
  // yields an empty string.
  for (int mi : ListedMonths(p, ref)) {
    EntryPtr f = MakeFuture(p, mi / 12, mi % 12 + 1);
    const double w = Liquidity(*f, day_index);
    if (w > best_w) {
      best_w = w;
      best = f->info->symbol;
    }
  }
  return best;
}

md::Instrument Catalogue::Record(const CatalogueEntry& entry, int64_t ref_ns) const {
  md::Instrument r = *entry.info;
  // Uses the same expired test as PassesFlags.
  r.expired = entry.expire_ns != INT64_MAX && entry.expire_ns < ref_ns;
  return r;
}

}  // namespace market
}  // namespace ostrel
