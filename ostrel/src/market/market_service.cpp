#include "market/market_service.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ostrel/enums.h"
#include "ostrel/time.h"

namespace ostrel {
namespace market {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// `old` to write over when nothing else holds it (records are shared only through shared_ptr:
// it is then ours alone), else a new record.
template <typename T>
std::shared_ptr<T> Writable(std::shared_ptr<const T> old) {
  if (old && old.use_count() == 1) return std::const_pointer_cast<T>(std::move(old));
  return std::make_shared<T>();
}
constexpr int32_t kResultRefused = 1;
// Items a series holds beyond what its subscribers keep, before the oldest are dropped.
constexpr size_t kTrimSlack = 256;

std::string JoinSymbols(const std::vector<std::string>& symbols) {
  std::string out;
  for (const auto& s : symbols) out += (out.empty() ? "" : ", ") + s;
  return out;
}

// Start time of bar `id` of `duration_s` on `path`.
int64_t BarStartNs(const SymbolPath& path, int64_t duration_s, int64_t id) {
  if (duration_s % 86400 == 0) return LocalDayToNs(TradingDateOf(id * (duration_s / 86400)));
  const BarGrid& grid = IntradayGrid(path.sessions().kind, duration_s);
  // Bar ids skip the night slots of days without a night session: the day comes from the ids.
  int64_t day = 0, slot = 0;
  BarIds(grid).Split(id, &day, &slot);
  return DayTimeToNs(day, grid.slots[static_cast<size_t>(slot)].tau_start_ns);
}

// Forgets the next event when the subscriptions may have moved, also on the way out.
struct EventsMayChange {
  explicit EventsMayChange(bool& known) : known_(known) { known_ = false; }
  ~EventsMayChange() { known_ = false; }
  bool& known_;
};

// The market service is part of every core.
ServiceRegistration registration(10, [](ServiceHost& host) { return std::make_shared<MarketService>(host); });

}  // namespace

MarketService::MarketService(ServiceHost& host) : host_(host) {
  const ZvApiOptions& o = host.options();
  if (!o.md_url.empty())
    source_error_ = "core: market data source \"" + o.md_url +
                    "\" is not supported; leave _md_url empty to use the built-in market";
  model_ = std::make_unique<PriceModel>(o.market_seed);
  backtest_ = o.backtest_service != nullptr;
  anchor_market_ns_ = NowAsEpochNano();
  anchor_steady_ns_ = host.SteadyNowNs();
  anchor_mock_ns_ = MockedDateTime();
  interval_ns_ = std::max<int64_t>(1, o.live_tick_interval_ms) * 1000000;
}

int64_t MarketService::MarketNow() const {
  // A backtest's market runs on the backtest clock: no need to read the steady one.
  return backtest_ ? NowAsEpochNano() : MarketAt(host_.SteadyNowNs());
}

void MarketService::FollowMock() const {
  const int64_t mock = MockedDateTime();
  if (mock == 0 || mock == anchor_mock_ns_) return;
  anchor_mock_ns_ = mock;
  anchor_market_ns_ = mock;
  anchor_steady_ns_ = host_.SteadyNowNs();
}

int64_t MarketService::MarketAt(int64_t steady_ns) const {
  if (backtest_) return NowAsEpochNano();
  FollowMock();
  const long double elapsed = static_cast<long double>(steady_ns - anchor_steady_ns_);
  return anchor_market_ns_ + static_cast<int64_t>(elapsed * kTickNs / interval_ns_);
}

int64_t MarketService::MarketToSteady(int64_t market_ns) const {
  FollowMock();
  const long double d = static_cast<long double>(market_ns - anchor_market_ns_) * interval_ns_ / kTickNs;
  if (d > static_cast<long double>(INT64_MAX / 2)) return kNeverDue;
  return anchor_steady_ns_ + static_cast<int64_t>(std::ceil(d));
}

// Ticks fill every session without a gap, one every 500 ms from its start: an instant trades
// when the latest tick at or before it is less than one tick away.
bool MarketService::InSession(const std::string& symbol, int64_t at_ns) {
  SymbolPath* p = model_->Path(symbol, at_ns);
  if (!p) return true;
  const int64_t tick = p->TickAtOrBefore(at_ns);
  return tick >= 0 && at_ns < p->TickTime(tick) + kTickNs;
}

// A stretch is a run of ticks 500 ms apart: the earliest tick still in the run of the tick at
// `at_ns`, found by halving (a run is shorter than a day's ticks).
int64_t MarketService::SessionStretchStart(const std::string& symbol, int64_t at_ns) {
  SymbolPath* p = model_->Path(symbol, at_ns);
  if (!p) return INT64_MIN;
  const int64_t last = p->TickAtOrBefore(at_ns);
  if (last < 0 || at_ns >= p->TickTime(last) + kTickNs) return INT64_MIN;
  const int64_t last_time = p->TickTime(last);
  auto in_run = [&](int64_t id) { return last_time - p->TickTime(id) == (last - id) * kTickNs; };
  int64_t lo = std::max(p->FirstTickId(), last - p->ticks_per_day());
  // The stretch found last time still holds while its first tick is in the run up to `last`.
  int64_t& known = stretch_starts_.try_emplace(symbol, INT64_MIN).first->second;
  if (known > lo && known <= last && in_run(known)) return p->TickTime(known);
  if (in_run(lo)) return p->TickTime(lo);
  int64_t hi = last;  // in_run(hi), !in_run(lo)
  while (hi - lo > 1) {
    const int64_t mid = lo + (hi - lo) / 2;
    (in_run(mid) ? hi : lo) = mid;
  }
  known = hi;
  return p->TickTime(hi);
}

double MarketService::FinalSettlement(const std::string& symbol) {
  SymbolPath* p = model_->Path(symbol, MarketNow());
  if (!p) return kNaN;
  return p->Settlement(p->entry().path.last_day);
}

int64_t MarketService::NextTickAfter(int64_t after_ns) const {
  int64_t best = INT64_MAX;
  auto consider = [&](SymbolPath* p) {
    const int64_t t = std::max(p->TickAtOrBefore(after_ns) + 1, p->FirstTickId());
    if (p->DayOfTick(t) > p->entry().path.last_day) return;
    best = std::min(best, p->TickTime(t));
  };
  for (const auto& q : quotes_) consider(q.second.path);
  for (const auto& s : series_) consider(s.second.path);
  return best;
}

int64_t MarketService::NextEventAfter(int64_t after_ns) const {
  // Series of contracts that expired before `after_ns` bring nothing more: the finest series
  // still trading sets the step.
  auto trades_after = [&](SymbolPath* p) {
    const int64_t next = std::max(p->FirstTickId(), p->TickAtOrBefore(after_ns) + 1);
    return p->DayOfTick(next) <= p->entry().path.last_day;
  };
  bool ticks = false, trading_series = false;
  int64_t shortest = 0;
  for (const auto& [key, s] : series_) {
    if (!trades_after(s.path)) continue;
    trading_series = true;
    if (s.duration_s == 0) ticks = true;
    if (s.duration_s > 0 && (shortest == 0 || s.duration_s < shortest)) shortest = s.duration_s;
  }
  if (ticks) return NextTickAfter(after_ns);
  const int64_t d = shortest > 0 ? shortest : 60;
  int64_t best = INT64_MAX;
  auto consider = [&](SymbolPath* p) {
    const int64_t at = p->TickAtOrBefore(after_ns);
    int64_t bar = p->BarOfTick(d, std::max(p->FirstTickId(), at));
    // The bar holding `after_ns` ends later, or the next one ends next.
    if (at >= p->LastTickOfBar(d, bar)) ++bar;
    const int64_t end = p->LastTickOfBar(d, bar);
    if (p->DayOfTick(end) > p->entry().path.last_day || end <= at) return;
    best = std::min(best, p->TickTime(end));
  };
  if (trading_series) {
    for (const auto& [key, s] : series_) consider(s.path);
  } else {
    for (const auto& [symbol, q] : quotes_) consider(q.path);
  }
  // Nothing subscribed trades any more: one-minute steps through the market's hours.
  return best != INT64_MAX ? best : NextSessionMinuteAfter(after_ns);
}

int64_t MarketService::NextEventNs() const {
  if (next_event_known_) return next_event_;
  int64_t event = INT64_MAX;
  auto next_of = [&](SymbolPath* p, int64_t last_tick) {
    const int64_t next = last_tick + 1;
    if (p->DayOfTick(next) > p->entry().path.last_day) return;
    event = std::min(event, p->TickTime(std::max(p->FirstTickId(), next)));
  };
  for (const auto& [symbol, q] : quotes_) {
    next_of(q.path, q.last_tick);
    if (q.last_tick >= 0 && q.path->ClosesDay(q.last_tick) && !q.closed)
      event = std::min(event, DayTimeToNs(q.path->DayOfTick(q.last_tick), q.path->sessions().CloseTau()));
  }
  for (const auto& [key, s] : series_) next_of(s.path, s.last_tick);
  next_event_ = event;
  next_event_known_ = true;
  due_known_ = false;
  return event;
}

int64_t MarketService::NextDueNs() const {
  if (stopped_ || !source_error_.empty()) return kNeverDue;
  const int64_t event = NextEventNs();
  if (event == INT64_MAX) return kNeverDue;
  if (backtest_) return event <= NowAsEpochNano() ? 0 : kNeverDue;
  FollowMock();
  if (!due_known_ || due_anchor_market_ != anchor_market_ns_ || due_anchor_steady_ != anchor_steady_ns_) {
    due_steady_ = MarketToSteady(event);
    due_anchor_market_ = anchor_market_ns_;
    due_anchor_steady_ = anchor_steady_ns_;
    due_known_ = true;
  }
  return due_steady_;
}

void MarketService::OnCommand(CycleContext& ctx, const std::shared_ptr<UserCommand>& command) {
  EventsMayChange guard(next_event_known_);
  if (!source_error_.empty()) {
    ctx.Finish(command, kResultRefused, source_error_);
    return;
  }
  switch (command->command_id) {
    case 20001: HandleObjectInfo(ctx, std::static_pointer_cast<md::SubscribeObjectInfo>(command)); break;
    case 20002: HandleOptions(ctx, std::static_pointer_cast<md::SubscribeOptionsByUnderlyingSymbol>(command)); break;
    case 20003: HandleQuote(ctx, std::static_pointer_cast<md::SubscribeQuote>(command)); break;
    case 20004: HandleChart(ctx, std::static_pointer_cast<md::SubscribeChartLatest>(command)); break;
    default: ctx.Finish(command, kResultRefused, "core: the market does not answer command " + std::to_string(command->command_id));
  }
}

std::shared_ptr<ContentNode<md::Instrument>> MarketService::InstrumentNode(const std::string& symbol) {
  NodeDb& db = host_.node_db();
  std::lock_guard<std::recursive_mutex> lock(db.mutex());
  auto& nodes = db.readers[0]->GetNodeMap<md::Instrument>();
  auto it = nodes.find(symbol);
  return it == nodes.end() ? nullptr : it->second;
}

std::string MarketService::LinkTarget(const CatalogueEntry& e, int64_t ref_ns) const {
  if (e.kind == EntryKind::kOption) return e.underlying;
  if (e.kind == EntryKind::kCont || e.kind == EntryKind::kProductIndex)
    return model_->catalogue().MainContract(*e.product, LocateTradingDay(ref_ns).day_index);
  return std::string();
}

std::shared_ptr<md::Instrument> MarketService::StaticRecord(const CatalogueEntry& e, int64_t ref_ns) {
  auto r = std::make_shared<md::Instrument>(model_->catalogue().Record(e, ref_ns));
  SymbolPath* p = model_->Path(model_->catalogue().Cached(e.info->symbol));
  if (!p) return r;
  const int64_t tick = p->TickAtOrBefore(ref_ns);
  // Before its first tick, an option listed that trading day shows that day's figures.
  const int64_t k = tick >= 0 ? p->DayOfTick(tick) : e.path.first_day;
  if (tick < 0 && k <= 0) return r;
  SymbolPath* on = p->On(k);
  const DayBar day = on->Anchors(k);
  if (!day.valid) return r;
  const double pre = on->Price(day.pre_close);
  r->margin = e.LotMargin(pre);
  r->commission = e.commission;
  if (!backtest_) {
    // Live, the day's reference values are known before the first quote.
    r->pre_close = pre;
    r->pre_settlement = pre;
    r->pre_open_interest = day.oi_open;
    r->upper_limit = day.has_limits ? on->Price(day.upper) : kNaN;
    r->lower_limit = day.has_limits ? on->Price(day.lower) : kNaN;
  }
  return r;
}

int MarketService::PublishInstruments(const std::vector<EntryPtr>& entries, int64_t ref_ns) {
  NodeDb& db = host_.node_db();
  int appended = 0;
  auto publish = [&](const CatalogueEntry& e, const std::string& target) {
    const std::string& symbol = e.info->symbol;
    const bool expired = e.expire_ns != INT64_MAX && e.expire_ns < ref_ns;
    auto prev = published_.find(symbol);
    std::shared_ptr<md::Instrument> r;
    if (prev != published_.end()) {
      if (prev->second->expired == expired && prev->second->underlying_symbol.key == target &&
          (target.empty() || prev->second->underlying_symbol.node))
        return;
      r = std::make_shared<md::Instrument>(*prev->second);
      r->expired = expired;
    } else {
      r = StaticRecord(e, ref_ns);
    }
    if (!target.empty()) {
      r->underlying_symbol.key = target;
      r->underlying_symbol.node = InstrumentNode(target);
    }
    links_[symbol] = target;
    if (auto c = shown_commissions_.find(symbol); c != shown_commissions_.end()) r->commission = c->second;
    db.Append(r);
    published_[symbol] = r;
    ++appended;
  };
  // Link targets first, applied at once so the links can point at their nodes.
  std::vector<std::string> targets(entries.size());
  bool pending_targets = false;
  for (size_t i = 0; i < entries.size(); ++i) {
    targets[i] = LinkTarget(*entries[i], ref_ns);
    if (targets[i].empty() || published_.count(targets[i])) continue;
    EntryPtr t = model_->catalogue().Cached(targets[i]);
    if (!t) t = model_->catalogue().Find(targets[i], ref_ns);
    if (!t) continue;
    publish(*t, LinkTarget(*t, ref_ns));
    pending_targets = true;
  }
  if (pending_targets) {
    // A view callback's fault belongs to the cycle, not to this command: finish publishing.
    std::exception_ptr callback_error;
    db.ApplyPending(0, callback_error);
    if (callback_error) host_.NoteCallbackError(callback_error);
  }
  for (size_t i = 0; i < entries.size(); ++i) publish(*entries[i], targets[i]);
  return appended;
}

void MarketService::HandleObjectInfo(CycleContext& ctx, const std::shared_ptr<md::SubscribeObjectInfo>& c) {
  const int64_t ref = c->query_time >= 0 ? c->query_time : MarketNow();
  CatalogueQuery q;
  q.expired = c->expired;
  q.has_night = c->has_night;
  std::vector<EntryPtr> entries;
  std::vector<std::string> unknown;
  if (!c->symbols.empty()) {
    // Named instruments that exist but fail the flags are not sent; that is no error.
    for (const auto& s : c->symbols) {
      EntryPtr e = model_->catalogue().Find(s, ref);
      if (!e) {
        unknown.push_back(s);
      } else if (PassesFlags(*e, q, ref)) {
        entries.push_back(e);
      }
    }
  } else {
    for (auto cls : c->ins_class) q.classes.push_back(static_cast<int32_t>(cls));
    q.exchanges = c->exchange_ids;
    q.products = c->product_ids;
    entries = model_->catalogue().Query(q, ref);
  }
  PublishInstruments(entries, ref);
  if (!unknown.empty()) {
    ctx.Finish(c, kResultRefused, "core: unknown instrument " + JoinSymbols(unknown));
  } else {
    ctx.Finish(c, 0);
  }
}

void MarketService::HandleOptions(CycleContext& ctx, const std::shared_ptr<md::SubscribeOptionsByUnderlyingSymbol>& c) {
  const int64_t ref = c->query_time >= 0 ? c->query_time : MarketNow();
  std::vector<EntryPtr> entries;
  std::vector<std::string> unknown;
  for (const auto& u : c->underlying_symbols) {
    EntryPtr e = model_->catalogue().Find(u, ref);
    if (!e) {
      unknown.push_back(u);
      continue;
    }
    entries.push_back(e);
    auto options = model_->catalogue().OptionsOf(u, ref);
    entries.insert(entries.end(), options.begin(), options.end());
  }
  PublishInstruments(entries, ref);
  if (!unknown.empty()) {
    ctx.Finish(c, kResultRefused, "core: unknown underlying instrument " + JoinSymbols(unknown));
  } else {
    ctx.Finish(c, 0);
  }
}

void MarketService::ShowCommission(const std::string& symbol, double commission) {
  shown_commissions_[symbol] = commission;
  auto prev = published_.find(symbol);
  if (prev == published_.end()) return;
  auto r = std::make_shared<md::Instrument>(*prev->second);
  r->commission = commission;
  host_.node_db().Append(r);
  prev->second = r;
}

void MarketService::PublishQuote(const std::string& symbol, QuoteSub& sub, int64_t tick, int64_t now) {
  if (!sub.published) {
    auto found = published_.find(symbol);
    if (found == published_.end()) return;
    sub.published = &found->second;
  }
  std::shared_ptr<const md::Instrument>& prev = *sub.published;
  const bool ours = !sub.made.owner_before(prev) && !prev.owner_before(sub.made);
  const int derived = ours ? sub.derived : 0;
  std::shared_ptr<md::Instrument> r;
  int taken = -1;
  for (int i = 1; i >= 0 && taken < 0; --i) {
    // Records are shared only through shared_ptr: held by nothing else, this one is ours alone.
    const auto& spare = sub.spares[i];
    if (spare && spare.use_count() == 1 && spare != prev) taken = i;
  }
  if (taken >= 0) {
    r = std::const_pointer_cast<md::Instrument>(std::move(sub.spares[taken]));
    if (derived >= 2 - taken) {
      r->AssignQuote(*prev);
    } else {
      *r = *prev;
    }
  } else {
    r = std::make_shared<md::Instrument>(*prev);
  }
  sub.path->FillQuote(tick, now, *r);
  if (auto c = shown_commissions_.find(symbol); c != shown_commissions_.end()) r->commission = c->second;
  // The spares become the newest one left and the record this quote replaces, from which the
  // new one differs in the quote's fields; from the other too when `prev` did.
  const bool newer_left = static_cast<bool>(sub.spares[1]);
  if (newer_left) sub.spares[0] = std::move(sub.spares[1]);
  sub.derived = !sub.spares[0] ? 1 : derived >= (newer_left ? 1 : 2) ? 2 : 1;
  sub.spares[1] = std::move(prev);
  sub.made = r;
  prev = r;
  sub.last_tick = tick;
  sub.closed = !std::isnan(r->close);
  host_.node_db().Append(std::move(r));
}

void MarketService::HandleQuote(CycleContext& ctx, const std::shared_ptr<md::SubscribeQuote>& c) {
  const int64_t now = MarketNow();
  std::vector<std::string> unknown;
  std::vector<EntryPtr> fresh;
  for (const auto& s : c->symbols) {
    if (quotes_.count(s)) continue;
    EntryPtr e = model_->catalogue().Find(s, now);
    if (!e) {
      unknown.push_back(s);
      continue;
    }
    fresh.push_back(e);
  }
  PublishInstruments(fresh, now);
  for (const auto& e : fresh) {
    QuoteSub sub;
    sub.path = model_->Path(e);
    if (!sub.path) continue;
    auto& q = quotes_[e->info->symbol];
    q = sub;
    PublishQuote(e->info->symbol, q, q.path->TickAtOrBefore(now), now);
  }
  if (!unknown.empty()) {
    ctx.Finish(c, kResultRefused, "core: unknown instrument " + JoinSymbols(unknown));
  } else {
    ctx.Finish(c, 0);
  }
}

void MarketService::HandleChart(CycleContext& ctx, const std::shared_ptr<md::SubscribeChartLatest>& c) {
  if (c->duration < 0 || c->duration % kNsPerSec != 0) {
    ctx.Finish(c, kResultRefused, "core: chart duration " + std::to_string(c->duration) + " ns is not a whole number of seconds");
    return;
  }
  const int64_t duration_s = c->duration / kNsPerSec;
  if (duration_s > 86400 && duration_s % 86400 != 0) {
    ctx.Finish(c, kResultRefused, "core: chart duration of " + std::to_string(duration_s) + " s is not a whole number of days");
    return;
  }
  if (c->view_width < 1) {
    ctx.Finish(c, kResultRefused, "core: chart view width " + std::to_string(c->view_width) + " is below 1");
    return;
  }
  const int64_t now = MarketNow();
  std::vector<SymbolPath*> paths;
  std::vector<std::string> unknown;
  for (const auto& s : c->symbols) {
    SymbolPath* p = model_->catalogue().Find(s, now) ? model_->Path(s, now) : nullptr;
    if (!p) {
      unknown.push_back(s);
    } else {
      paths.push_back(p);
    }
  }
  if (!unknown.empty()) {
    ctx.Finish(c, kResultRefused, "core: unknown instrument " + JoinSymbols(unknown));
    return;
  }
  const int64_t version = ctx.update_version();
  md::SeriesRoot& root = *host_.series_store().root;
  const int32_t keep = std::min(c->view_width, kMaxSeriesItems);
  int changes = 0;
  for (SymbolPath* p : paths) {
    const std::string& symbol = p->entry().info->symbol;
    SeriesSub& sub = series_[{symbol, duration_s}];
    if (duration_s > 0 && p != paths.front()) {
      auto lead = std::find_if(sub.leads.begin(), sub.leads.end(), [&](const auto& l) { return l.path == paths.front(); });
      if (lead == sub.leads.end()) {
        sub.leads.push_back({paths.front(), keep});
      } else if (keep > lead->width) {
        lead->width = keep;
        lead->bar = -1;
      }
    } else {
      sub.width = std::max(sub.width, keep);
    }
    if (!sub.node) {
      sub.path = p;
      sub.duration_s = duration_s;
      sub.node = std::make_shared<md::SeriesNode>();
      sub.node->version = version;
      if (duration_s == 0) {
        root.tick_root->entries[symbol] = sub.node;
        root.tick_root->version = version;
      } else {
        auto& dur = root.kline_root->entries[symbol];
        if (!dur) {
          dur = std::make_shared<md::KlineDurationNode>();
          root.kline_root->version = version;
        }
        dur->entries[static_cast<long>(c->duration)] = sub.node;
        dur->version = version;
      }
      root.version = version;
      ++changes;
    }
    changes += UpdateSeries(sub, now, version);
  }
  ctx.NoteChanges(changes);
  ctx.Finish(c, 0);
}

int MarketService::UpdateSeries(SeriesSub& sub, int64_t now, int64_t version) {
  SymbolPath* p = sub.path;
  const int64_t new_tick = p->TickAtOrBefore(now);
  md::SeriesNode& node = *sub.node;
  // Publishes what the series holds (last_id and first_id -1 while empty).
  const auto publish_info = [&] {
    // The previous record is written over when nothing else holds it.
    std::shared_ptr<md::KlineSeriesInfo> info = Writable(std::move(node.series_info->record));
    info->last_id = static_cast<int32_t>(sub.last_id);
    info->first_id = static_cast<int32_t>(sub.first_id);
    info->duration = sub.duration_s * kNsPerSec;
    info->symbol = p->entry().info->symbol;
    node.series_info->record = std::move(info);
    node.version = version;
  };
  if (new_tick < 0) {
    // Nothing of the contract has traded yet (it lists later today): the series is answered once,
    // empty, so that a reader waiting for its first data knows there is none to wait for.
    if (node.series_info->record) return 0;
    publish_info();
    return 1;
  }
  int changes = 0;
  if (sub.duration_s == 0) {
    auto& dict = *node.tick_data;
    std::vector<md::TickData>& ticks = tick_buffer_;
    auto add = [&](int64_t first, int64_t last) {
      if (last < first) return;
      p->Ticks(first, last, ticks);
      for (int64_t id = first; id <= last; ++id) {
        auto leaf = std::make_shared<LeafNode<md::TickData>>();
        leaf->record = std::make_shared<const md::TickData>(ticks[static_cast<size_t>(id - first)]);
        dict.entries[static_cast<int>(id)] = std::move(leaf);
        ++changes;
      }
    };
    sub.keep = sub.width;
    const int64_t target_first = std::max(p->FirstTickId(), new_tick - sub.keep + 1);
    if (sub.last_id < 0) {
      add(target_first, new_tick);
      sub.first_id = target_first;
    } else {
      if (target_first < sub.first_id) {
        add(target_first, sub.first_id - 1);
        sub.first_id = target_first;
      }
      if (new_tick > sub.last_id) {
        // A window that moved past every tick held: the old ones would stay behind a gap.
        if (target_first > sub.last_id + 1) {
          dict.entries.erase(dict.entries.begin(), dict.entries.lower_bound(static_cast<int>(target_first)));
          sub.first_id = target_first;
        }
        add(std::max(sub.last_id + 1, target_first), new_tick);
      }
    }
    sub.last_id = std::max(sub.last_id, new_tick);
  } else {
    auto& dict = *node.kline_data;
    std::vector<md::KlineData>& bars = bar_buffer_;
    std::vector<bool>& complete = complete_buffer_;
    const int64_t d = sub.duration_s;
    auto put = [&](int64_t first, int64_t last) {
      if (last < first) return;
      p->Bars(d, first, last, new_tick, bars, complete);
      const size_t limit = static_cast<size_t>(sub.keep) + kTrimSlack;
      for (int64_t id = first; id <= last; ++id) {
        const size_t i = static_cast<size_t>(id - first);
        std::shared_ptr<LeafNode<md::KlineData>>* at = nullptr;
        if (!dict.entries.empty() && id == dict.entries.rbegin()->first) {
          at = &dict.entries.rbegin()->second;  // the newest bar, read again
        } else if (dict.entries.size() >= limit && id > dict.entries.rbegin()->first) {
          // The oldest entry goes in the trim below anyway: its map node takes the new bar,
          // and its leaf too when nothing else holds it.
          auto oldest = dict.entries.extract(dict.entries.begin());
          oldest.key() = static_cast<int>(id);
          if (oldest.mapped().use_count() != 1) oldest.mapped() = std::make_shared<LeafNode<md::KlineData>>();
          at = &dict.entries.insert(dict.entries.end(), std::move(oldest))->second;
        } else {
          at = &dict.entries[static_cast<int>(id)];
        }
        auto& slot = *at;
        if (!slot) slot = std::make_shared<LeafNode<md::KlineData>>();
        // The leaf's previous record is written over when nothing else holds it.
        std::shared_ptr<const md::KlineData> old = slot->record ? std::move(slot->record) : std::move(slot->fallback_record);
        slot->record.reset();
        slot->fallback_record.reset();
        std::shared_ptr<md::KlineData> value = Writable(std::move(old));
        *value = bars[i];
        if (complete[i]) {
          slot->record = std::move(value);
        } else {
          slot->fallback_record = std::move(value);
        }
        ++changes;
      }
      if (last >= sub.last_id) sub.last_complete = complete.back();
    };
    const int64_t new_bar = p->BarOfTick(d, new_tick);
    // Enough bars to reach back to the first bar of each lead symbol's window, as it is now.
    int64_t keep = sub.width;
    for (SeriesSub::Lead& lead : sub.leads) {
      const int64_t lead_tick = lead.path->TickAtOrBefore(now);
      if (lead_tick < 0) continue;
      const int64_t lead_bar = lead.path->BarOfTick(d, lead_tick);
      if (lead_bar != lead.bar) {
        lead.bar = lead_bar;
        const int64_t lead_first = std::max<int64_t>(0, lead_bar - lead.width + 1);
        const int64_t tick = p->TickAtOrBefore(BarStartNs(*lead.path, d, lead_first));
        lead.reach = tick < 0 ? 0 : p->BarOfTick(d, tick);
      }
      keep = std::max(keep, std::min<int64_t>(kMaxSeriesItems, new_bar - lead.reach + 1));
    }
    sub.keep = static_cast<int32_t>(std::max<int64_t>(1, keep));
    if (sub.origin_bar < 0) sub.origin_bar = p->BarOfTick(d, p->FirstTickId());
    const int64_t target_first = std::max(sub.origin_bar, new_bar - sub.keep + 1);
    if (sub.last_id < 0) {
      put(target_first, new_bar);
      sub.first_id = target_first;
    } else {
      if (target_first < sub.first_id) {
        put(target_first, sub.first_id - 1);
        sub.first_id = target_first;
      }
      if (new_tick > sub.last_tick) {
        // The last bar put is read again unless it was complete then.
        const int64_t from = std::max(sub.last_id + (sub.last_complete ? 1 : 0), target_first);
        if (from > sub.last_id + (sub.last_complete ? 1 : 0)) {
          // The window moved past every bar held: the old ones would stay behind a gap, the
          // last of them maybe half built.
          dict.entries.erase(dict.entries.begin(), dict.entries.lower_bound(static_cast<int>(target_first)));
          sub.first_id = target_first;
        }
        put(from, new_bar);
      }
    }
    sub.last_id = std::max(sub.last_id, new_bar);
  }
  sub.last_tick = std::max(sub.last_tick, new_tick);
  if (changes == 0) return 0;
  // Keep the series bounded: drop the oldest items beyond what subscribers asked for.
  auto trim = [&](auto& dict) {
    const size_t limit = static_cast<size_t>(sub.keep) + kTrimSlack;
    while (dict.entries.size() > limit) dict.entries.erase(dict.entries.begin());
    if (!dict.entries.empty()) sub.first_id = dict.entries.begin()->first;
    dict.version = version;
  };
  if (sub.duration_s == 0) {
    trim(*node.tick_data);
  } else {
    trim(*node.kline_data);
  }
  publish_info();
  return changes;
}

void MarketService::RefreshDay(int64_t now) {
  const int64_t k = LocateTradingDay(now).day_index;
  if (k == last_day_) return;
  last_day_ = k;
  std::vector<EntryPtr> stale;
  for (const auto& [symbol, record] : published_) {
    EntryPtr e = model_->catalogue().Cached(symbol);
    if (!e) continue;
    const bool expired = e->expire_ns != INT64_MAX && e->expire_ns < now;
    const auto link = links_.find(symbol);
    const std::string target = LinkTarget(*e, now);
    if (expired != record->expired || (link != links_.end() && link->second != target)) stale.push_back(e);
  }
  if (!stale.empty()) PublishInstruments(stale, now);
}

void MarketService::OnCycle(CycleContext& ctx) {
  EventsMayChange guard(next_event_known_);
  if (stopped_ || !source_error_.empty()) return;
  if (quotes_.empty() && series_.empty() && published_.empty()) return;
  const int64_t now = MarketAt(ctx.now_ns());
  RefreshDay(now);
  for (auto& [symbol, q] : quotes_) {
    const int64_t tick = q.path->TickAtOrBefore(now);
    const bool closes = tick >= 0 && q.path->ClosesDay(tick) && !q.closed &&
                        now >= DayTimeToNs(q.path->DayOfTick(tick), q.path->sessions().CloseTau());
    if (tick > q.last_tick || closes) PublishQuote(symbol, q, tick, now);
  }
  int changes = 0;
  for (auto& [key, s] : series_) changes += UpdateSeries(s, now, ctx.update_version());
  ctx.NoteChanges(changes);
}

}  // namespace market

namespace md {

bool TradesNow(ZvApi& api, const std::string& symbol) {
  auto* host = dynamic_cast<ServiceHost*>(&api);
  auto* market = host ? dynamic_cast<MarketClock*>(host->FindService("market")) : nullptr;
  return !market || market->InSession(symbol, market->MarketNow());
}

}  // namespace md
}  // namespace ostrel
