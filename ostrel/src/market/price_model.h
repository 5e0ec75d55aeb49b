#pragma once

// The price model: for every symbol a seeded path that is a pure function of (seed, symbol,
// time). Each trading day's open and close come from a stationary daily walk shared by the
// contracts of a product. Between them the day is a random walk (a bridge from the open to the
// close) whose variance follows the product's daily volatility and which moves only on ticks that
// trade. It is generated top-down, each level random-access without the one below: day anchors
// -> minute aggregates (open/high/low/close/volume/turnover, and the day's running figures
// through each minute) -> the 120 ticks of a minute, drawn only when a tick is asked for and
// consistent with its minute (a minute's open/high/low/close/volume are exactly those of its
// ticks, a day's those of its minutes). Prices are whole ticks; ticks exist only inside the
// instrument's sessions. Bars of any length and quotes are aggregates of the same path.

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "market/calendar.h"
#include "market/catalogue.h"
#include "ostrel/series_store.h"
#include "record_store/md_records.h"

namespace ostrel {
namespace market {

constexpr uint64_t kDefaultSeed = 0x5EED2024ULL;
constexpr int64_t kTicksPerMinute = 120;

// Prices in ticks.
struct DayBar {
  bool valid = false;
  int64_t open = 0, high = 0, low = 0, close = 0;
  int64_t pre_close = 0;
  int64_t volume = 0;
  int32_t oi_open = 0, oi_close = 0;
  int64_t upper = 0, lower = 0;  // limits in ticks; meaningful when has_limits
  bool has_limits = false;
};

struct MinuteBar {
  int64_t open = 0, high = 0, low = 0, close = 0;
  int64_t volume = 0;
  int64_t turnover = 0;  // sum of price x volume, in ticks x lots
  int32_t active = 0;    // ticks of the minute that trade
  // The day's running figures through the end of this minute.
  int64_t day_high = 0, day_low = 0, day_volume = 0, day_turnover = 0;
};

struct TickPoint {
  int64_t price = 0;
  int64_t volume = 0;
};

class PriceModel;

// The path of one symbol.
class SymbolPath {
 public:
  SymbolPath(PriceModel* model, EntryPtr entry);

  const CatalogueEntry& entry() const { return *entry_; }
  const SessionTemplate& sessions() const { return *sessions_; }
  int64_t ticks_per_day() const { return sessions_->ticks_per_day; }

  // The path that trades on day k (the main contract for a continuous record; else this).
  SymbolPath* On(int64_t k);
  // The bar of day k (its high and low come from the path, so this builds the day's minutes).
  DayBar Day(int64_t k);
  // Day k's anchors: the bar without the path's high and low (cheap).
  DayBar Anchors(int64_t k);
  // Minute bars of day k (cached).
  const std::vector<MinuteBar>& Minutes(int64_t k);
  // The 120 ticks of minute j of day k.
  const std::array<TickPoint, kTicksPerMinute>& MinuteTicks(int64_t k, int64_t j);
  // Open interest at tick idx of day k.
  int32_t OpenInterest(int64_t k, int64_t idx);

  // Global tick id (tick_ids().Id(day, idx), gap-free over the ticks held) of the latest tick at
  // or before `ns`, limited to the instrument's last trading day; -1 when there is none.
  int64_t TickAtOrBefore(int64_t ns) const;
  int64_t TickTime(int64_t id) const;
  // Id of the instrument's first tick (an option listed later starts on its listing day).
  int64_t FirstTickId() const { return first_tick_id_; }
  const DayItemIds& tick_ids() const { return tick_ids_; }
  // Trading day of a tick id, and whether the tick is its day's last.
  int64_t DayOfTick(int64_t id) const;
  bool ClosesDay(int64_t id) const;
  bool Trades(int64_t k) const { return k >= entry_->path.first_day && k <= entry_->path.last_day; }

  double Price(int64_t ticks) const;
  int64_t tick_units() const { return tick_units_; }

  // Ticks of ids [first, last] into `out` (cleared first).
  void Ticks(int64_t first, int64_t last, std::vector<md::TickData>& out);
  // Bars of ids [first, last] of `duration_s`, built from ticks up to tick id `upto` (inclusive;
  // a bar with ticks after it is partial). `complete[i]` tells whether bar i has all its ticks.
  void Bars(int64_t duration_s, int64_t first, int64_t last, int64_t upto, std::vector<md::KlineData>& out,
            std::vector<bool>& complete);
  // Id of the bar of `duration_s` holding tick id `tick_id`.
  int64_t BarOfTick(int64_t duration_s, int64_t tick_id) const;
  // Last tick id of bar `bar_id`.
  int64_t LastTickOfBar(int64_t duration_s, int64_t bar_id) const;
  // The quote as of tick id `tick` (at time `now_ns`, which decides whether the day has closed).
  void FillQuote(int64_t tick, int64_t now_ns, md::Instrument& quote);

 private:
  struct DayCache {
    int64_t day = INT64_MIN;
    DayBar bar;
    double step_sd = 0;  // standard deviation of one trading tick's move, in ticks
    uint64_t key = 0;    // the day's random stream
    bool built = false;     // minutes built but for their high and low; bar.high/low final
    bool extremes = false;  // minutes' high and low and the running high and low built
    std::vector<MinuteBar> minutes;
    std::vector<double> latent;  // per minute: the unrounded walk at its open and its close
  };
  // The day's running figures as of one tick.
  struct RunningState {
    int64_t price = 0, high = 0, low = 0, volume = 0, turnover = 0;
  };
  // Five levels of depth around `price` at tick `idx` of day `k`.
  struct Depth {
    double bid[5], ask[5];
    int32_t bid_volume[5], ask_volume[5];
  };
  DayCache& Cache(int64_t k);
  DayCache& Built(int64_t k);
  DayCache& Full(int64_t k);
  void BuildMinutes(DayCache& c);
  void BuildExtremes(DayCache& c);
  void MinuteExtremes(const DayCache& c, int j, int64_t* high, int64_t* low) const;
  // On the path that trades on day k (this == On(k)).
  RunningState StateAt(int64_t k, int64_t idx);
  // Turnover of minute `mb` through its first `volume` lots (exact at the minute's end).
  static int64_t TurnoverPart(const MinuteBar& mb, int64_t volume);
  void FillDepth(int64_t k, int64_t idx, int64_t price, const DayBar& day, Depth& d) const;
  int64_t LocateTickAtOrBefore(int64_t ns) const;  // TickAtOrBefore without its memo
  // tick_ids_ through the day last asked for (a step asks about the same day many times).
  void SplitTick(int64_t id, int64_t* k, int64_t* idx) const;
  int64_t TickId(int64_t k, int64_t idx) const {
    const IdDay& d = DayOfIds(k);
    return d.start + idx - d.first;
  }
  int64_t FirstTick(int64_t k) const { return DayOfIds(k).first; }
  int64_t TickDayStart(int64_t k) const { return DayOfIds(k).start; }
  // DayTimeToNs and the trading date (yyyymmdd) of day k, through the same day.
  int64_t DayNs(int64_t k, int64_t tau_ns) const;
  int32_t TradingDay(int64_t k) const { return DayOfIds(k).trading_day; }
  struct IdDay {
    int64_t k = INT64_MIN;
    int64_t start = 0, end = 0;  // the day's ids [start, end)
    int64_t first = 0;           // its first tick index
    int64_t night_ns = 0, day_ns = 0;  // the instants of tau 0 on the night's and on the day's date
    int32_t trading_day = 0;
  };
  const IdDay& DayOfIds(int64_t k) const;

  PriceModel* model_;
  EntryPtr entry_;
  const SessionTemplate* sessions_;
  DayItemIds tick_ids_;
  mutable IdDay id_day_;
  int64_t first_tick_id_ = 0;  // the first day's start: asked for every step, kept off id_day_
  // The last answer of BarOfTick and of LastTickOfBar: a step asks the same twice.
  struct BarMemo {
    int64_t duration_s = -1, in = 0, out = 0;
  };
  mutable BarMemo bar_of_tick_, last_tick_of_bar_;
  // The last answer of TickAtOrBefore: a step asks it for the same instant twice.
  struct TickMemo {
    bool known = false;
    int64_t ns = 0, id = 0;
  };
  mutable TickMemo tick_at_;
  int64_t tick_units_ = 1;  // price tick in units of 10^-decs
  double scale_ = 1.0;      // 10^decs
  std::array<DayCache, 4> days_;
  int64_t exp_day_ = INT64_MIN, exp_minute_ = -1;
  int64_t on_day_ = INT64_MIN;
  SymbolPath* on_path_ = nullptr;
  std::array<TickPoint, kTicksPerMinute> exp_ticks_{};
  std::vector<double> scratch_w_;
  std::vector<int64_t> scratch_v_;
  std::vector<uint64_t> scratch_h_, scratch_g_;
  std::vector<int32_t> scratch_a_;
};

class PriceModel {
 public:
  explicit PriceModel(uint64_t seed = kDefaultSeed);

  uint64_t seed() const { return seed_; }
  const Catalogue& catalogue() const { return catalogue_; }
  // The path of a symbol known to the catalogue at `ref_ns`; null when unknown.
  SymbolPath* Path(const std::string& symbol, int64_t ref_ns);
  SymbolPath* Path(const EntryPtr& entry);

  // Daily walk of a product (log deviation from its base price) on day k, at any k directly.
  double Factor(uint64_t factor_key, double daily_vol, int64_t k);
  // Anchor close in price units of an entry on day k (no rounding).
  double AnchorClose(const CatalogueEntry& e, int64_t k);
  // Previous settlement of a future, fund, stock or index on day k: the pre_close of its day
  // bar (Anchors(k)), without building the day.
  double PreSettlement(const CatalogueEntry& e, int64_t k);

  uint64_t Rand(uint64_t key, uint64_t stream, uint64_t index) const;

 private:
  uint64_t seed_;
  Catalogue catalogue_;
  struct FactorCache {
    struct Slot {
      int64_t day = -1;
      double value = 0;
    };
    std::array<Slot, 8> slots;
  };
  double Walk(uint64_t key, int64_t k) const;

  std::unordered_map<uint64_t, FactorCache> factors_;
  std::map<std::string, std::unique_ptr<SymbolPath>> paths_;
  // The path asked for last by symbol (paths are never dropped).
  std::string last_symbol_;
  SymbolPath* last_path_ = nullptr;
};

// Uniform in [0, 1) and approximately standard normal (bounded, Irwin-Hall of four) from 64 bits.
inline double Uniform(uint64_t h) { return static_cast<double>(h >> 11) * (1.0 / 9007199254740992.0); }
inline double Normal(uint64_t h) {
  const double s = static_cast<double>((h & 0xFFFF) + ((h >> 16) & 0xFFFF) + ((h >> 32) & 0xFFFF) + (h >> 48));
  return (s * (1.0 / 65535.0) - 2.0) * 1.7320508075688772;
}
inline uint64_t Mix64(uint64_t z) {
  z += 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

}  // namespace market
}  // namespace ostrel
