/*
 * Maps calendar days, instants and trading days onto one another and lays out each session kind's
 * tick and bar grids. Holidays from the holiday table feed a lazily built index. That index
 * converts trading-day numbers both ways by counting weekdays and skipping holidays, and it gives
 * a per-day table of the days that have no night session. LocateTradingDay and DayTimeToNs convert
 * instants to and from a trading-day index plus tau, and each keeps its last result per thread.
 * Session templates, the merged session hours and the bar grids are built once on first use and
 * then shared read-only; the bar grids are built under a mutex. DayItemIds combines the templates
 * with the night-session table to number every tick or bar without gaps.
 */
#include "market/calendar.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "market/holidays_table.h"
#include "ostrel/time.h"

namespace ostrel {
namespace market {

namespace {

constexpr int64_t kEpochMonday = 7305;  // 1990-01-01, a Monday
constexpr int64_t kNightCutoff = 6 * 3600;  // tau below this (and >= -6 h) is the night

// Monday-to-Friday numbering, holidays included.
int64_t WeekdayIndex(int64_t date) {
  // Weekend days collapse onto the following Monday's index, because the min caps the in-week
  // offset at 5, which equals next week's first index. For example, diff 8 (the second Tuesday)
  // gives 1 * 5 + 1 = 6.
  const int64_t diff = date - kEpochMonday;
  const int64_t weeks = FloorDiv(diff, 7);
  return weeks * 5 + std::min<int64_t>(diff - weeks * 7, 5);
}

// Inverse of WeekdayIndex for weekday dates: index 6 gives weeks 1 and the date kEpochMonday + 7 +
// 1, the second Tuesday.
int64_t WeekdayDateOf(int64_t index) {
  const int64_t weeks = FloorDiv(index, 5);
  return kEpochMonday + weeks * 7 + (index - weeks * 5);
}

// The closed weekdays as day numbers, and for each the number of trading days before it.
struct HolidayIndex {
  // Both vectors follow the table's order, and the binary searches below rely on it being
  // ascending.
  std::vector<int64_t> days;
  std::vector<int64_t> trading_before;
};

const HolidayIndex& Holidays() {
  static const HolidayIndex index = [] {
    HolidayIndex h;
    for (size_t i = 0; i < kHolidayCount; ++i) {
      const int32_t v = kHolidays[i];
      // Table entries are yyyymmdd integers, split here into year, month and day.
      const int64_t day = DaysFromCivil(v / 10000, (v / 100) % 100, v % 100);
      h.days.push_back(day);
      // The i holidays earlier in the table fall on weekdays before this one, so subtracting i
      // from its weekday index leaves the number of trading days before it. The same value is the
      // index of the first trading day after the holiday.
      h.trading_before.push_back(WeekdayIndex(day) - static_cast<int64_t>(i));
    }
    return h;
  }();
  return index;
}

// Trading days without a night session, ascending.
const std::vector<int64_t>& NightlessDays() {
  static const std::vector<int64_t> days = [] {
    std::vector<int64_t> v = Holidays().trading_before;
    // Consecutive holidays share the same count, so duplicates collapse and each remaining value
    // is one trading day whose preceding evening has no night session.
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
  }();
  return days;
}

// For every trading day up to the end of the holiday table, how many days before it hold no
// night session (ids are split and counted on every tick and bar: a table, not a search).
struct NightFacts {
  int64_t nightless_before = 0;
  bool night = true;
};

__attribute__((always_inline)) inline NightFacts FactsOf(int64_t k) {
  static const std::vector<int32_t> before = [] {
    const auto& d = NightlessDays();
    // Entry day holds how many nightless days lie strictly below day. One slot past the last
    // nightless day lets that day be tested against its neighbour. With nightless days {3, 7} the
    // table is 0,0,0,0,1,1,1,1,2.
    std::vector<int32_t> v(d.empty() ? 1 : static_cast<size_t>(d.back() + 2), 0);
    size_t next = 0;
    for (size_t day = 0; day < v.size(); ++day) {
      v[day] = static_cast<int32_t>(next);
      if (next < d.size() && d[next] == static_cast<int64_t>(day)) ++next;
    }
    return v;
  }();
  // Days before index 0 count no nightless days and are treated as holding a night.
  if (k < 0) return NightFacts{};
  const size_t last = before.size() - 1;
  // Beyond the table, every nightless day lies before k and k itself has a night; with {3, 7}, k =
  // 8 gives {2, true}.
  if (static_cast<uint64_t>(k) >= last) return NightFacts{before[last], true};
  const size_t i = static_cast<size_t>(k);
  // Day k is nightless exactly when the count rises between k and k + 1; with {3, 7}, k = 3 gives
  // {0, false}.
  return NightFacts{before[i], before[i + 1] == before[i]};
}

int64_t HolidaysBefore(int64_t date) {
  const auto& d = Holidays().days;
  // Counts holidays strictly before date, so a holiday on date itself is not counted.
  return std::lower_bound(d.begin(), d.end(), date) - d.begin();
}

std::string ClockText(int32_t seconds) {
  char buf[16];
  // Hours are not wrapped at 24, so a night end of 25:00 prints as "25:00:00".
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", seconds / 3600, (seconds / 60) % 60, seconds % 60);
  return buf;
}

SessionTemplate MakeTemplate(SessionKind kind) {
  SessionTemplate t;
  t.kind = kind;
  auto hm = [](int h, int m) { return static_cast<int32_t>(h * 3600 + m * 60); };
  std::vector<std::pair<int32_t, int32_t>> night, day;
  switch (kind) {
    case SessionKind::kNight2300: night = {{hm(21, 0), hm(23, 0)}}; break;
    // Night ends past midnight are written as hours beyond 24, so every period stays ascending
    // after the shift below.
    case SessionKind::kNight0100: night = {{hm(21, 0), hm(25, 0)}}; break;
    case SessionKind::kNight0230: night = {{hm(21, 0), hm(26, 30)}}; break;
    default: break;
  }
  if (kind == SessionKind::kFinance) {
    day = {{hm(9, 30), hm(11, 30)}, {hm(13, 0), hm(15, 0)}};
  } else if (kind == SessionKind::kBond) {
    day = {{hm(9, 30), hm(11, 30)}, {hm(13, 0), hm(15, 15)}};
  } else {
    day = {{hm(9, 0), hm(10, 15)}, {hm(10, 30), hm(11, 30)}, {hm(13, 30), hm(15, 0)}};
  }
  for (auto& p : night) {
    t.trading_time_night.push_back({ClockText(p.first), ClockText(p.second)});
    // Subtracting a day places the night on tau around the trading day's midnight: 21:00 becomes
    // -3 h and 25:00 becomes +1 h.
    t.periods.push_back({p.first - 86400, p.second - 86400});
  }
  for (auto& p : day) {
    t.trading_time_day.push_back({ClockText(p.first), ClockText(p.second)});
    t.periods.push_back(p);
  }
  // ticks_before is a running sum at two ticks per second. For kNight2300 the night's 7200 s give
  // 14400 ticks, so the first day period starts at tick 14400.
  int64_t n = 0;
  for (auto& p : t.periods) {
    t.ticks_before.push_back(n);
    n += static_cast<int64_t>(p.second - p.first) * kTicksPerSec;
  }
  t.ticks_per_day = n;
  return t;
}

}  // namespace

int64_t DaysFromCivil(int y, int m, int d) {
  return ostrel::DaysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
}

void CivilFromDays(int64_t days, int* y, int* m, int* d) {
  int64_t year = 0;
  unsigned month = 0, day = 0;
  ostrel::CivilFromDays(days, &year, &month, &day);
  *y = static_cast<int>(year);
  *m = static_cast<int>(month);
  *d = static_cast<int>(day);
}

// Day 0 is a Thursday, hence the +3; adding 7 first keeps the remainder non-negative for days
// before 1970.
int Weekday(int64_t days) { return static_cast<int>(((days % 7) + 7 + 3) % 7); }

bool IsHoliday(int64_t days) {
  const auto& d = Holidays().days;
  return std::binary_search(d.begin(), d.end(), days);
}

bool IsTradingDate(int64_t days) { return Weekday(days) < 5 && !IsHoliday(days); }

// Only valid for trading dates, since a weekend date shares the next Monday's weekday index.
int64_t TradingDayIndex(int64_t trading_date) { return WeekdayIndex(trading_date) - HolidaysBefore(trading_date); }

int64_t TradingDateOf(int64_t index) {
  // Holiday i comes before trading day `index` when fewer than index + 1 trading days precede it.
  const auto& b = Holidays().trading_before;
  // Counts the holidays with at most index trading days before them; each of these pushes trading
  // day index one weekday later.
  const int64_t skipped = std::upper_bound(b.begin(), b.end(), index) - b.begin();
  return WeekdayDateOf(index + skipped);
}

// A holiday with exactly k trading days before it lies between day k - 1 and day k.
bool HasNightSession(int64_t day_index) { return FactsOf(day_index).night; }

// Checks each calendar day after days in turn, passing over weekends and holidays.
int64_t NextTradingDate(int64_t days) {
  int64_t d = days + 1;
  while (!IsTradingDate(d)) ++d;
  return d;
}

int64_t PrevTradingDate(int64_t days) {
  int64_t d = days - 1;
  while (!IsTradingDate(d)) --d;
  return d;
}

int64_t TradingDateOnOrAfter(int64_t days) { return IsTradingDate(days) ? days : NextTradingDate(days); }

int32_t YyyyMmDd(int64_t days) {
  int y, m, d;
  CivilFromDays(days, &y, &m, &d);
  return y * 10000 + m * 100 + d;
}

// FloorDiv in both steps keeps instants before 1970 on the right local day.
int64_t LocalDayOf(int64_t epoch_ns) { return FloorDiv(FloorDiv(epoch_ns, kNsPerSec) + kUtcOffsetSec, 86400); }

int64_t LocalDayToNs(int64_t days, int64_t seconds) { return (days * 86400 + seconds - kUtcOffsetSec) * kNsPerSec; }

DayTime LocateTradingDay(int64_t epoch_ns) {
  const int64_t local_ns = epoch_ns + kUtcOffsetSec * kNsPerSec;
  const int64_t day = FloorDiv(local_ns, 86400 * kNsPerSec);
  const int64_t in_day = local_ns - day * 86400 * kNsPerSec;
  // From 18:00 an instant counts to the next trading date, and the night session that follows
  // belongs to that date.
  const bool evening = in_day >= 18 * 3600 * kNsPerSec;
  // The calendar part depends only on the local day and the evening: the last one is kept.
  struct Memo {
    int64_t day = INT64_MIN;
    bool evening = false;
    int64_t d = 0, night_base = 0, index = 0;
  };
  thread_local Memo memo;
  // The memo is thread_local, so it needs no lock; INT64_MIN as the initial day forces a fill on
  // the first call.
  if (memo.day != day || memo.evening != evening) {
    // night_base is the calendar day after the previous trading date, the midnight that night tau
    // is measured from. For a Monday it is the Saturday, so Friday 21:00 gets tau -3 h.
    const int64_t d = evening ? NextTradingDate(day) : TradingDateOnOrAfter(day);
    memo = Memo{day, evening, d, PrevTradingDate(d) + 1, TradingDayIndex(d)};
  }
  const int64_t d = memo.d;
  const int64_t night_base = memo.night_base;
  DayTime out;
  out.day_index = memo.index;
  if (local_ns < (night_base * 86400 + kNightCutoff) * kNsPerSec) {
    out.tau_ns = local_ns - night_base * 86400 * kNsPerSec;
  } else if (local_ns < (d * 86400 + kNightCutoff) * kNsPerSec) {
    out.tau_ns = kNightCutoff * kNsPerSec;
  } else {
    out.tau_ns = local_ns - d * 86400 * kNsPerSec;
  }
  return out;
}

int64_t DayTimeToNs(int64_t day_index, int64_t tau_ns) {
  // The last day's dates are kept: consecutive calls mostly ask for the same day.
  struct Memo {
    int64_t index = INT64_MIN;
    int64_t d = 0, night_base = 0;
  };
  thread_local Memo memo;
  if (memo.index != day_index) {
    const int64_t d = TradingDateOf(day_index);
    memo = Memo{day_index, d, PrevTradingDate(d) + 1};
  }
  const int64_t d = memo.d;
  // tau below 6 h is counted from night_base and anything else from the trading date. A clamped 6
  // h therefore maps back to 06:00 of the trading date, not to the original instant.
  const int64_t base = tau_ns < kNightCutoff * kNsPerSec ? memo.night_base : d;
  return (base * 86400 - kUtcOffsetSec) * kNsPerSec + tau_ns;
}

int64_t SessionTemplate::TickTau(int64_t idx) const {
  size_t p = periods.size() - 1;
  while (p > 0 && ticks_before[p] > idx) --p;
  return static_cast<int64_t>(periods[p].first) * kNsPerSec + (idx - ticks_before[p]) * kTickNs;
}

int64_t SessionTemplate::TicksUpTo(int64_t tau_ns) const {
  int64_t n = 0;
  for (size_t p = 0; p < periods.size(); ++p) {
    const int64_t s = static_cast<int64_t>(periods[p].first) * kNsPerSec;
    const int64_t e = static_cast<int64_t>(periods[p].second) * kNsPerSec;
    if (tau_ns >= e) {
      n = ticks_before[p] + (e - s) / kTickNs;
    } else if (tau_ns >= s) {
      // The tick at the period's start counts, hence the +1: tau exactly at s gives
      // ticks_before[p] + 1.
      return ticks_before[p] + (tau_ns - s) / kTickNs + 1;
    } else {
      // tau falls in the gap before this period, so the result is the ticks of all earlier
      // periods, already in n.
      break;
    }
  }
  return n;
}

// Periods are half-open, so tau at a period's end is outside.
bool SessionTemplate::InSession(int64_t tau_ns) const {
  for (auto& p : periods) {
    if (tau_ns >= static_cast<int64_t>(p.first) * kNsPerSec && tau_ns < static_cast<int64_t>(p.second) * kNsPerSec)
      return true;
  }
  return false;
}

namespace {

// The hours some session kind trades, merged: tau seconds [start, end), ascending.
const std::vector<std::pair<int32_t, int32_t>>& AnySessionPeriods() {
  static const std::vector<std::pair<int32_t, int32_t>> merged = [] {
    std::vector<std::pair<int32_t, int32_t>> all;
    for (int k = 0; k < static_cast<int>(SessionKind::kCount); ++k) {
      const auto& p = Sessions(static_cast<SessionKind>(k)).periods;
      all.insert(all.end(), p.begin(), p.end());
    }
    std::sort(all.begin(), all.end());
    std::vector<std::pair<int32_t, int32_t>> out;
    for (const auto& p : all) {
      // Touching or overlapping periods merge. 09:00-10:15 and 09:30-11:30 become 09:00-11:30, and
      // the three night spans merge into -3 h to +2.5 h.
      if (!out.empty() && p.first <= out.back().second) {
        out.back().second = std::max(out.back().second, p.second);
      } else {
        out.push_back(p);
      }
    }
    return out;
  }();
  return merged;
}

}  // namespace

int64_t TradingDayStartNs(int64_t date) { return LocalDayToNs(PrevTradingDate(date), 18 * 3600); }

int64_t TradingDayLastCloseNs(int64_t date) {
  // The last merged period ends at the latest close of any kind.
  return DayTimeToNs(TradingDayIndex(date), static_cast<int64_t>(AnySessionPeriods().back().second) * kNsPerSec);
}

int64_t NextSessionMinuteAfter(int64_t after_ns) {
  constexpr int64_t kMinuteNs = 60 * kNsPerSec;
  constexpr int64_t kLastTickNs = kMinuteNs - kTickNs;
  for (int64_t k = LocateTradingDay(after_ns).day_index;; ++k) {
    const bool night = HasNightSession(k);
    for (const auto& p : AnySessionPeriods()) {
      // Periods starting before the cutoff are night periods, and a day without a night session
      // skips them.
      if (p.first < kNightCutoff && !night) continue;
      const int64_t start = DayTimeToNs(k, static_cast<int64_t>(p.first) * kNsPerSec);
      const int64_t end = DayTimeToNs(k, static_cast<int64_t>(p.second) * kNsPerSec);
      // Candidates are the last tick of each minute, starting 59.5 s after the period start.
      int64_t t = start + kLastTickNs;
      // Jumps by whole minutes to the first candidate after after_ns. With start 09:00 and
      // after_ns 09:03:10, t is 09:00:59.5; the gap of 130.5 s floors to 2, and adding 3 minutes
      // gives 09:03:59.5.
      if (t <= after_ns) t += (FloorDiv(after_ns - t, kMinuteNs) + 1) * kMinuteNs;
      if (t < end) return t;
    }
  }
}

// Built once in enum order, so each template sits at its kind's value; kind must be below kCount.
const SessionTemplate& Sessions(SessionKind kind) {
  static const std::vector<SessionTemplate> all = [] {
    std::vector<SessionTemplate> v;
    for (int k = 0; k < static_cast<int>(SessionKind::kCount); ++k) v.push_back(MakeTemplate(static_cast<SessionKind>(k)));
    return v;
  }();
  return all[static_cast<size_t>(kind)];
}

int64_t SessionTemplate::NightTicks() const {
  for (size_t p = 0; p < periods.size(); ++p) {
    // The first period at or after the cutoff is a day period, so the ticks before it belong to
    // the night. A kind without a night returns 0.
    if (periods[p].first >= kNightCutoff) return ticks_before[p];
  }
  return ticks_per_day;
}

// Each nightless day before k drops night_ ids. With per_day 100, night 30 and nightless day 3,
// day 3 starts at 300 and holds 70 ids, so day 4 starts at 370.
int64_t DayItemIds::DayStart(int64_t k) const { return k * per_day_ - night_ * FactsOf(k).nightless_before; }

void DayItemIds::Split(int64_t id, int64_t* k, int64_t* item) const {
  // The last day starting at or before `id`: guessed from the nightless days before the day id
  // would fall on if every day were whole, then moved by the few nightless days in between.
  auto floor_div = [](int64_t a, int64_t b) { return a >= 0 ? a / b : FloorDiv(a, b); };
  const int64_t whole = floor_div(id, per_day_);
  // Days start no later than k * per_day_, so the true day is at least whole. Adding back the
  // items missing before whole brings the guess close.
  int64_t day = floor_div(id + night_ * FactsOf(whole).nightless_before, per_day_);
  int64_t start = DayStart(day);
  while (start > id) start = DayStart(--day);
  for (int64_t next = DayStart(day + 1); next <= id; next = DayStart(day + 1)) {
    ++day;
    start = next;
  }
  *k = day;
  *item = First(day) + id - start;
}

DayItemIds TickIds(SessionKind kind) {
  const SessionTemplate& t = Sessions(kind);
  // On a nightless day, tick ids cover only the ticks from the first day-session tick on.
  return DayItemIds(t.ticks_per_day, t.NightTicks());
}

DayItemIds BarIds(const BarGrid& grid) { return DayItemIds(static_cast<int64_t>(grid.slots.size()), grid.night_slots); }

int64_t BarGrid::SlotOfTick(int64_t idx) const {
  // Finds the first slot ending after idx; an idx past the last slot returns slots.size().
  auto it = std::upper_bound(slots.begin(), slots.end(), idx,
                             [](int64_t v, const BarSlot& s) { return v < s.end_tick; });
  return static_cast<int64_t>(it - slots.begin());
}

namespace {

const BarGrid& BuildOrFindGrid(SessionKind kind, int64_t duration_s) {
  // Shared by all threads. unique_ptr keeps each grid at a fixed address, so references handed out
  // stay valid as the map grows.
  static std::mutex mu;
  static std::map<std::pair<int, int64_t>, std::unique_ptr<BarGrid>> cache;
  std::lock_guard<std::mutex> lock(mu);
  auto& slot = cache[{static_cast<int>(kind), duration_s}];
  if (slot) return *slot;
  auto grid = std::make_unique<BarGrid>();
  grid->duration_s = duration_s;
  const SessionTemplate& t = Sessions(kind);
  const int64_t dur_ticks = duration_s * kTicksPerSec;
  int64_t last_key = INT64_MIN;
  for (size_t p = 0; p < t.periods.size(); ++p) {
    // Ticks in half seconds from the midnight before the night session.
    const int64_t s = (static_cast<int64_t>(t.periods[p].first) + 86400) * kTicksPerSec;
    const int64_t e = (static_cast<int64_t>(t.periods[p].second) + 86400) * kTicksPerSec;
    int64_t pos = s;
    while (pos < e) {
      // Slot number of pos; duration_s must be positive, since dur_ticks divides here.
      const int64_t key = pos / dur_ticks;
      const int64_t key_end = std::min(e, (key + 1) * dur_ticks);
      const int64_t first = t.ticks_before[p] + (pos - s);
      const int64_t end = t.ticks_before[p] + (key_end - s);
      // A slot spanning a break continues across it. For 3600 s bars of kCommodityDay, 10:00-10:15
      // and 10:30-11:00 share one slot that ends at 11:00's tick.
      if (key == last_key) {
        grid->slots.back().end_tick = end;
      } else {
        grid->slots.push_back(BarSlot{(key * duration_s - 86400) * kNsPerSec, first, end});
        last_key = key;
      }
      pos = key_end;
    }
  }
  const int64_t night_ticks = t.NightTicks();
  // Counts leading slots that end within the night ticks; a slot reaching into the day session is
  // not a night slot.
  while (grid->night_slots < static_cast<int64_t>(grid->slots.size()) &&
         grid->slots[static_cast<size_t>(grid->night_slots)].end_tick <= night_ticks) {
    ++grid->night_slots;
  }
  // Fills the map entry that operator[] created above.
  slot = std::move(grid);
  return *slot;
}

}  // namespace

const BarGrid& IntradayGrid(SessionKind kind, int64_t duration_s) {
  // Grids are never freed: the last one asked for is kept without taking the lock.
  struct Memo {
    SessionKind kind = SessionKind::kCount;
    int64_t duration_s = 0;
    const BarGrid* grid = nullptr;
  };
  thread_local Memo memo;
  // A null grid means the memo was never filled. Grids are cached for good, so the remembered
  // pointer stays valid.
  if (memo.grid == nullptr || memo.kind != kind || memo.duration_s != duration_s)
    memo = Memo{kind, duration_s, &BuildOrFindGrid(kind, duration_s)};
  return *memo.grid;
}

}  // namespace market
}  // namespace ostrel
