#pragma once

// The market service of the core: answers the market-data commands (instrument information,
// options by underlying, quotes, chart series) from the built-in catalogue and price model, and
// in every cycle brings the subscribed quotes and series up to the market's clock.
//
// The market's clock: in a backtest, the core's clock; live, it starts at the core's clock when
// the core is created (the mocked time, when one is set) and runs with the engine's clock, one
// 500 ms tick of market time per `live_tick_interval_ms` of wall time.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "market/price_model.h"
#include "ostrel/market.h"
#include "ostrel/series_store.h"
#include "ostrel/service.h"
#include "record_store/commands.h"
#include "record_store/node_db.h"

namespace ostrel {
namespace market {

// Largest number of ticks or bars one series keeps (and builds as history).
constexpr int32_t kMaxSeriesItems = 200000;

class MarketService final : public Service, public md::MarketClock, public md::InstrumentBoard {
 public:
  explicit MarketService(ServiceHost& host);

  std::string Name() const override { return "market"; }
  std::vector<int32_t> CommandCodes() const override { return {20001, 20002, 20003, 20004}; }
  void OnCommand(CycleContext& ctx, const std::shared_ptr<UserCommand>& command) override;
  void OnCycle(CycleContext& ctx) override;
  int64_t NextDueNs() const override;
  void OnStop() override { stopped_ = true; }

  // The market's current time (ns since the epoch).
  int64_t MarketNow() const override;
  double FinalSettlement(const std::string& symbol) override;
  bool InSession(const std::string& symbol, int64_t at_ns) override;
  int64_t SessionStretchStart(const std::string& symbol, int64_t at_ns) override;
  // Time of the next tick of any subscribed symbol after `after_ns` (series and quotes);
  // INT64_MAX when nothing is subscribed or every subscribed contract has expired.
  int64_t NextTickAfter(int64_t after_ns) const;
  int64_t NextEventAfter(int64_t after_ns) const override;
  void ShowCommission(const std::string& symbol, double commission) override;
  PriceModel& model() { return *model_; }

 private:
  struct QuoteSub {
    SymbolPath* path = nullptr;
    // Its record in published_, once found there (entries are never erased).
    std::shared_ptr<const md::Instrument>* published = nullptr;
    int64_t last_tick = -2;  // tick shown by the latest quote
    bool closed = false;     // the latest quote carries the day's close
    // Records earlier quotes replaced, the newest last: one is written over by a later quote
    // once nothing else holds it, instead of a new record per quote. Two, since a reader may
    // keep the record before the published one a while longer (is_changing's window does).
    std::shared_ptr<const md::Instrument> spares[2];
    // The latest quote's record as made here: while it is still the one published, it differs
    // in the quote's own fields alone from the last `derived` spares (newest first).
    // (Weak, so that its memory cannot come back as another record at the same address.)
    std::weak_ptr<const md::Instrument> made;
    int derived = 0;
  };
  struct SeriesSub {
    SymbolPath* path = nullptr;
    int64_t duration_s = 0;  // 0: ticks
    int32_t width = 0;       // items asked for as a chart's first (or only) symbol
    int32_t keep = 0;        // items kept: the width, or more to reach back to a lead's window
    int64_t last_tick = -1;  // newest tick included
    int64_t last_id = -1;
    int64_t first_id = -1;
    int64_t origin_bar = -1;  // bar of the instrument's first tick (bar series)
    bool last_complete = false;  // bar last_id had all its ticks when it was put: it stays
    std::shared_ptr<md::SeriesNode> node;
    // Bar series of a later symbol of a multi-symbol chart: its bars are served back to the
    // first bar of the first symbol's window (and no further), so the module can line them up
    // by bar time.
    struct Lead {
      SymbolPath* path = nullptr;  // the chart's first symbol
      int32_t width = 0;           // its window
      int64_t bar = -1;            // its newest bar when `reach` was found
      int64_t reach = 0;           // this symbol's bar at or before the window's first bar
    };
    std::vector<Lead> leads;
  };

  void HandleObjectInfo(CycleContext& ctx, const std::shared_ptr<md::SubscribeObjectInfo>& c);
  void HandleOptions(CycleContext& ctx, const std::shared_ptr<md::SubscribeOptionsByUnderlyingSymbol>& c);
  void HandleQuote(CycleContext& ctx, const std::shared_ptr<md::SubscribeQuote>& c);
  void HandleChart(CycleContext& ctx, const std::shared_ptr<md::SubscribeChartLatest>& c);

  // Publishes the static records of `entries` (underlyings and main contracts first, so links
  // find their nodes); returns the number of records appended.
  int PublishInstruments(const std::vector<EntryPtr>& entries, int64_t ref_ns);
  std::shared_ptr<md::Instrument> StaticRecord(const CatalogueEntry& e, int64_t ref_ns);
  std::shared_ptr<ContentNode<md::Instrument>> InstrumentNode(const std::string& symbol);
  std::string LinkTarget(const CatalogueEntry& e, int64_t ref_ns) const;
  void PublishQuote(const std::string& symbol, QuoteSub& sub, int64_t tick, int64_t now);
  int UpdateSeries(SeriesSub& sub, int64_t now, int64_t version);
  void RefreshDay(int64_t now);
  // Market time at steady-clock time `steady_ns` (the test clock in backtests).
  int64_t MarketAt(int64_t steady_ns) const;
  int64_t MarketToSteady(int64_t market_ns) const;
  // Live: a mocked time other than the one the clock started from restarts the clock there.
  void FollowMock() const;
  // Market time of the next quote or series event; INT64_MAX when none. Kept until a cycle or
  // a command changes the subscriptions.
  int64_t NextEventNs() const;

  ServiceHost& host_;
  std::unique_ptr<PriceModel> model_;
  std::string source_error_;  // a market-data address this core cannot serve
  bool backtest_ = false;
  mutable int64_t anchor_market_ns_ = 0;
  mutable int64_t anchor_steady_ns_ = 0;
  mutable int64_t anchor_mock_ns_ = 0;  // the mocked time the clock last started from
  int64_t interval_ns_ = kTickNs;
  bool stopped_ = false;
  int64_t last_day_ = INT64_MIN;  // trading day of the last cycle
  std::map<std::string, QuoteSub> quotes_;
  std::map<std::pair<std::string, int64_t>, SeriesSub> series_;
  std::map<std::string, std::shared_ptr<const md::Instrument>> published_;  // latest record we appended
  std::map<std::string, std::string> links_;                               // symbol -> linked symbol
  std::map<std::string, double> shown_commissions_;                        // ShowCommission
  // UpdateSeries' buffers, kept to reuse their memory.
  std::vector<md::TickData> tick_buffer_;
  std::vector<md::KlineData> bar_buffer_;
  std::vector<bool> complete_buffer_;
  mutable int64_t next_event_ = 0;
  mutable bool next_event_known_ = false;
  // NextDueNs live: the steady time of next_event_ under the clock anchors it was computed with.
  mutable int64_t due_steady_ = 0, due_anchor_market_ = 0, due_anchor_steady_ = 0;
  mutable bool due_known_ = false;
  // The first tick of the stretch each symbol was last found trading in (SessionStretchStart).
  std::unordered_map<std::string, int64_t> stretch_starts_;
};

}  // namespace market
}  // namespace ostrel
