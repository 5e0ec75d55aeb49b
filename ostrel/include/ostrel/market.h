#pragma once

// What the built-in market tells other parts of the core (the backtest clock, the venue's
// clock and expiry prices): reached through ServiceHost::FindService("market") and a
// dynamic_cast to ostrel::md::MarketClock.

#include <cstdint>
#include <string>

namespace ostrel {

class ZvApi;

namespace md {

class MarketClock {
 public:
  virtual ~MarketClock() = default;
  // The next time after `after_ns` at which the finest subscription still trading has news,
  // skipping closed hours: the next tick when a tick series of a trading contract is
  // subscribed; else the end of the next bar of the shortest K-line duration of such series;
  // else the end of the next one-minute bar of the subscribed quotes still trading; else (nothing
  // subscribed, or every subscribed contract expired) the end of the next minute in which some
  // product trades. Always later than `after_ns`.
  virtual int64_t NextEventAfter(int64_t after_ns) const = 0;
  // The market's time (ns since the epoch): the core's clock in a backtest; live, the market's
  // own clock, which starts at the core's clock (a newly mocked time restarts it there).
  virtual int64_t MarketNow() const = 0;
  // Final settlement price of a contract: a future's close on its last trading day (an index
  // future's: its index's mean over the day's last two hours); an option's intrinsic value
  // against its underlying's close that day (0 out of the money), an index option's against the
  // final settlement of its index's futures. Its quote's `settlement` shows the same price from
  // the close of its last trading day on. NaN when the market does not know the contract.
  virtual double FinalSettlement(const std::string& symbol) = 0;
  // Whether `symbol` trades at `at_ns`: inside one of its sessions on a trading day while it is
  // listed (no night session before a holiday, nothing on weekends, holidays, breaks or after
  // its last trading day). True for a contract the market does not model: nothing says it is
  // closed.
  virtual bool InSession(const std::string& symbol, int64_t at_ns) = 0;
  // When the stretch of trading of `symbol` (from an open or the end of a break to the next
  // break or close) that holds `at_ns` began; INT64_MIN when `symbol` does not trade at `at_ns`
  // or the market does not model it. A quote older than this is from before a break.
  virtual int64_t SessionStretchStart(const std::string& symbol, int64_t at_ns) = 0;
};

// The market's Instrument records, as the venue adjusts them (same dynamic_cast).
class InstrumentBoard {
 public:
  virtual ~InstrumentBoard() = default;
  // From now on the contract's Instrument record shows `commission` (a commission an account
  // set for all offsets alike); inside a cycle, republished in it.
  virtual void ShowCommission(const std::string& symbol, double commission) = 0;
};

// Whether `symbol` trades now, at the market's time, on the core behind `api` (owner thread):
// MarketClock::InSession. True when the core has no built-in market.
bool TradesNow(ZvApi& api, const std::string& symbol);

}  // namespace md
}  // namespace ostrel
