#pragma once

// The market's trading calendar: trading days (Monday to Friday except the exchanges' holidays,
// see holidays_table.h for the years covered), the trading sessions of a product, and the grid
// of 500 ms ticks and of bars inside those sessions.
//
// A trading day D is seen on its own timeline `tau` (seconds): day sessions at their clock time
// on D, the night session at negative tau before midnight (21:00 = -3 h) and at 0..6 h after it,
// both on the evening/night that follows the previous trading day (Friday night for Monday).
// All clock times are UTC+8.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ostrel {
namespace market {

constexpr int64_t kNsPerSec = 1000000000LL;
constexpr int64_t kTickNs = 500000000LL;  // one tick every 500 ms of session time
constexpr int64_t kTicksPerSec = 2;
constexpr int64_t kUtcOffsetSec = 8 * 3600;

// Calendar days since 1970-01-01 of a civil date, and back.
int64_t DaysFromCivil(int y, int m, int d);
void CivilFromDays(int64_t days, int* y, int* m, int* d);
// 0 = Monday ... 6 = Sunday.
int Weekday(int64_t days);
// A weekday on which the exchanges are closed.
bool IsHoliday(int64_t days);
bool IsTradingDate(int64_t days);
// Trading days count from 0 at the market's first trading day, 1990-01-01 (a Monday).
int64_t TradingDayIndex(int64_t trading_date);  // `trading_date` must be a trading date
int64_t TradingDateOf(int64_t index);
// False for the first trading day after a holiday (counting a weekend that a holiday extends):
// the exchanges hold no night session on the evening before a closed weekday.
bool HasNightSession(int64_t day_index);
// First trading date strictly after / before `days`.
int64_t NextTradingDate(int64_t days);
int64_t PrevTradingDate(int64_t days);
// First trading date on or after `days`.
int64_t TradingDateOnOrAfter(int64_t days);
int32_t YyyyMmDd(int64_t days);
// Local (UTC+8) calendar day of an instant.
int64_t LocalDayOf(int64_t epoch_ns);
// The instant of a local (UTC+8) day plus seconds.
int64_t LocalDayToNs(int64_t days, int64_t seconds = 0);

// Bounds of trading date `date` whatever the product: it begins at 18:00 of the trading date
// before (the evening its night session, if any, follows) and ends at the latest close of any
// session kind that day.
int64_t TradingDayStartNs(int64_t date);
int64_t TradingDayLastCloseNs(int64_t date);
// The last tick time of the next one-minute slot after `after_ns` inside the hours some product
// trades (the union of all session kinds, the night only where one is held).
int64_t NextSessionMinuteAfter(int64_t after_ns);

// An instant seen from the trading day it belongs to. Between the night's end and the day's
// first session (and over weekends) tau is 6 h, a quiet time of that trading day.
struct DayTime {
  int64_t day_index = 0;  // trading-day index
  int64_t tau_ns = 0;
};
DayTime LocateTradingDay(int64_t epoch_ns);
int64_t DayTimeToNs(int64_t day_index, int64_t tau_ns);

enum class SessionKind : int {
  kCommodityDay = 0,  // 09:00-10:15 10:30-11:30 13:30-15:00
  kNight2300,         // + 21:00-23:00
  kNight0100,         // + 21:00-01:00
  kNight0230,         // + 21:00-02:30
  kFinance,           // 09:30-11:30 13:00-15:00
  kBond,              // 09:30-11:30 13:00-15:15
  kCount
};

// The trading sessions of one trading day and the tick grid in them.
struct SessionTemplate {
  SessionKind kind = SessionKind::kCommodityDay;
  std::vector<std::pair<int32_t, int32_t>> periods;  // tau seconds [start, end), ascending
  std::vector<int64_t> ticks_before;                 // ticks of the periods before each
  int64_t ticks_per_day = 0;
  std::vector<std::vector<std::string>> trading_time_day;    // {"09:00:00", "10:15:00"} ...
  std::vector<std::vector<std::string>> trading_time_night;  // {"21:00:00", "25:00:00"} ...

  // tau of tick `idx` (0 <= idx < ticks_per_day) of a day.
  int64_t TickTau(int64_t idx) const;
  // Number of ticks of a day at or before tau.
  int64_t TicksUpTo(int64_t tau_ns) const;
  bool InSession(int64_t tau_ns) const;
  // End of the last period, in ns of tau.
  int64_t CloseTau() const { return static_cast<int64_t>(periods.back().second) * kNsPerSec; }
  int64_t OpenTau() const { return static_cast<int64_t>(periods.front().first) * kNsPerSec; }
  // Ticks of the night periods (the first ticks of a day).
  int64_t NightTicks() const;
};

const SessionTemplate& Sessions(SessionKind kind);

// Bars shorter than a day: slots of `duration_s` seconds aligned on the midnight before the
// night session (clock-aligned whenever the duration divides a day), those that hold ticks.
struct BarSlot {
  int64_t tau_start_ns;  // slot start
  int64_t first_tick;    // tick index range of the day [first_tick, end_tick)
  int64_t end_tick;
};
struct BarGrid {
  int64_t duration_s = 0;
  std::vector<BarSlot> slots;  // per trading day
  int64_t night_slots = 0;     // leading slots wholly inside the night session
  // Slot holding tick index `idx` of a day.
  int64_t SlotOfTick(int64_t idx) const;
};
const BarGrid& IntradayGrid(SessionKind kind, int64_t duration_s);

// Ids without gaps for the items of every trading day (ticks, or the slots of a bar grid), when
// the days without a night session (HasNightSession) hold only the items from `night` on.
// Day k holds items [First(k), per_day) of its template, numbered from DayStart(k).
class DayItemIds {
 public:
  DayItemIds(int64_t per_day, int64_t night) : per_day_(per_day), night_(night) {}
  int64_t per_day() const { return per_day_; }
  int64_t First(int64_t k) const { return HasNightSession(k) ? 0 : night_; }
  int64_t DayStart(int64_t k) const;
  int64_t Id(int64_t k, int64_t item) const { return DayStart(k) + item - First(k); }
  // Day and item of an id.
  void Split(int64_t id, int64_t* k, int64_t* item) const;

 private:
  int64_t per_day_;
  int64_t night_;
};
// Tick ids of a session kind.
DayItemIds TickIds(SessionKind kind);
// Bar ids of an intraday grid: a slot wholly inside the night is not held on a day without the
// night session; one that reaches into the day is (with its day-session ticks only).
DayItemIds BarIds(const BarGrid& grid);
inline DayItemIds BarIds(SessionKind kind, int64_t duration_s) { return BarIds(IntradayGrid(kind, duration_s)); }

}  // namespace market
}  // namespace ostrel
