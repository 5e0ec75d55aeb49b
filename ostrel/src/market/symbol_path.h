#pragma once

// The path of one symbol: what turns its family's shared path into its own prices, and the
// ticks, bars and quotes of them. Each member prices the family's x its own way (`PathLink`):
//  - its own level: base x exp(family walk + a slow offset of its own), the price at x being
//    that level x (1 + x) (indices, stocks, ETFs with a small tracking offset);
//  - a month of a product: the product's level (an index future's: its index's) plus a whole
//    number of ticks, its calendar spread (term_structure.h);
//  - a product index: the product's level plus the open-interest-weighted average spread of
//    the months listed that day (so it lies within them);
//  - an option: its value on its underlying's price at that instant.
// A member trades on ticks of its own (its volume); when it trades in a minute it trades the
// minute's first tick, when twice or more also its last, and from three trades on the ticks of
// the family's high and low of that minute (one of them at three). So a member's minute bars
// follow from the family's minute figures without drawing ticks, and its ticks agree with them:
// a member's minute aggregates (open/high/low/close/volume/turnover, and the day's running
// figures through each minute) come first, the 120 ticks of a minute only when a tick is asked
// for (a minute's open/high/low/close/volume are exactly those of its ticks, a day's those of
// its minutes). Prices are whole ticks; ticks exist only inside the instrument's sessions. Bars
// of any length and quotes are aggregates of the same path.

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "market/calendar.h"
#include "market/catalogue.h"
#include "market/family_path.h"
#include "ostrel/series_store.h"
#include "record_store/md_records.h"

namespace ostrel {
namespace market {

class PriceModel;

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
  // The mean of the price over the day's ticks from tick index `from_idx` on (its last price
  // at each tick), in price units.
  double MeanPrice(int64_t k, int64_t from_idx);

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
  // The settlement price of day k in price units: its close, and on its last trading day its
  // final settlement, the one price every holding, quote and account uses (FinalSettlement).
  double Settlement(int64_t k);

 private:
  // What turns the family's x into this symbol's price on one day.
  struct Pricing {
    double level = 0;                   // ticks at x = 0 before the offset (an option: the underlying's)
    std::vector<std::pair<int32_t, double>> offsets;  // (from minute, ticks added), from minute 0 on
    int64_t lo = 1, hi = INT64_MAX;     // the price's bounds in ticks (the day's limits)
    // Options: the underlying's bounds, the price of its tick, the years left.
    int64_t u_lo = 1, u_hi = INT64_MAX;
    double u_tick_price = 0, years = 0;
    double Offset(int64_t j) const;
  };
  struct DayCache {
    int64_t day = INT64_MIN;
    DayBar bar;
    Pricing pricing;
    uint64_t key = 0;       // the day's random stream
    bool built = false;     // minutes built but for their high and low; bar.high/low final
    bool extremes = false;  // minutes' high and low and the running high and low built
    std::vector<MinuteBar> minutes;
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
  // The price in ticks at x with `offset` added, inside the day's bounds.
  int64_t PriceAt(const DayCache& c, double x, double offset);
  // An option's price in ticks at its underlying's price `s` (ticks) on day c.day.
  int64_t OptionTicks(const DayCache& c, int64_t s);
  // A minute's high and low from its trades at the family's high `fh` and low `fl` (`active` >= 3).
  void MinuteExtremes(const DayCache& c, int j, const MinuteBar& mb, double offset, double fh, double fl, int64_t* high,
                      int64_t* low);
  // With three trades in minute j, whether the third is at the family's high (else its low).
  bool ThirdAtHigh(const DayCache& c, int64_t j) const;
  // On the path that trades on day k (this == On(k)).
  RunningState StateAt(int64_t k, int64_t idx);
  // Turnover of minute `mb` through its first `volume` lots (exact at the minute's end).
  static int64_t TurnoverPart(const MinuteBar& mb, int64_t volume);
  void FillDepth(int64_t k, int64_t idx, int64_t price, const DayBar& day, Depth& d) const;
  // Day k's final settlement (k the last trading day, `close` its close in ticks): a future's
  // close, an index future's index's mean over the day's last two hours; an option's intrinsic
  // value against its underlying's settlement, an index option's against its index's futures'.
  double FinalSettlement(int64_t k, int64_t close);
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
  FamilyPath* family_;
  bool option_ = false;  // priced on an underlying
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
  // An option's recent values by its underlying's price (direct-mapped).
  struct OptionMemo {
    int64_t day = INT64_MIN, s = 0, v = 0;
  };
  std::array<OptionMemo, 256> option_memo_{};
  int64_t settlement_day_ = INT64_MIN;
  double settlement_ = 0;
  std::vector<double> scratch_w_;
  std::vector<int64_t> scratch_v_;
  std::vector<uint64_t> scratch_h_;
  std::vector<std::pair<int32_t, int32_t>> scratch_moves_;
  std::vector<std::pair<int32_t, double>> scratch_steps_;
};

}  // namespace market
}  // namespace ostrel
