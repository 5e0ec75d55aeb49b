// Account book benchmarks: a quote on a symbol with N resting orders that it does not cross,
// and cancelling N resting orders in the order they arrived.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "account_book.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace ostrel;

// Stands in for the book's host with one fixed instrument, returned for every symbol asked, a
// fixed clock, and publications and history that go nowhere, so the timings hold only the book's
// own work.
class QuietHost : public trading::BookHost {
 public:
  QuietHost() {
    auto q = std::make_shared<md::Instrument>();
    q->symbol = "SHFE.cu2501";
    q->exchange_id = "SHFE";
    q->instrument_id = "cu2501";
    q->ins_class = 2;  // FUTURE
    q->price_tick = 10;
    q->volume_multiple = 5;
    q->margin = 1;
    q->commission = 0;
    q->last_price = 70000;
    q->bid_price[0] = 69990;
    q->ask_price[0] = 70010;
    q->bid_volume[0] = q->ask_volume[0] = 5;
    ins_ = q;
  }
  std::shared_ptr<const md::Instrument> FindInstrument(const std::string&) override { return ins_; }
  // Both link methods return a link carrying just the key, with nothing resolved behind it.
  NodePointer<md::Instrument> InstrumentLink(const std::string& s) override {
    NodePointer<md::Instrument> l;
    l.key = s;
    return l;
  }
  NodePointer<future::Trade> TradeLink(const std::string& k) override {
    NodePointer<future::Trade> l;
    l.key = k;
    return l;
  }
  // Every call gives the same instant, so no time-driven path of the book changes between quotes.
  int64_t Now() override { return 1717380000LL * 1000000000LL; }
  bool Trades(const std::string&) override { return true; }
  bool Stale(const md::Instrument&) override { return false; }
  double FinalSettlement(const md::Instrument&) override { return NAN; }
  void Publish(std::shared_ptr<const future::Order>) override {}
  void Publish(std::shared_ptr<const future::Trade>, const std::string&) override {}
  void Publish(std::shared_ptr<const future::Position>, const std::string&) override {}
  void Publish(std::shared_ptr<const future::Account>, const std::string&) override {}
  void Publish(std::shared_ptr<const future::Rate>) override {}
  void AppendHistory(future::AccountHisRecord) override {}
  void AppendTradeHistory(std::shared_ptr<const future::Trade>) override {}

 private:
  std::shared_ptr<const md::Instrument> ins_;
};

// Places n one-lot orders at the same limit; aborts on any refused insert, since the row would
// then report more resting orders than the book holds.
void Fill(trading::AccountBook& book, int n) {
  for (int i = 0; i < n; ++i) {
    trading::OrderRequest r;
    r.exchange_id = "SHFE";
    r.instrument_id = "cu2501";
    r.direction = 0;
    r.offset = 0;
    r.price_type = 0;
    r.limit_price = 60000;  // rests: the ask is 70010
    r.volume = 1;
    r.time_condition = 3;
    if (!book.InsertOrder(r).outcome.ok()) std::abort();
  }
}

}  // namespace

int main() {
  std::printf("%8s %18s %22s\n", "resting", "quote (ns/quote)", "cancel (ns/order)");
  for (int n : {10, 100, 1000, 10000}) {
    QuietHost host;
    // A fresh host and book for each size, so orders of the previous row never add to this one.
    trading::AccountBook book(host, "B", 1e12, 0);
    Fill(book, n);
    // Fewer quotes for bigger books: n=10 gives 2000000/10 = 200000 quotes, n=10000 gives 200
    // (floor), keeping each row's run short.
    const int quotes = std::max(200, 2000000 / n);
    auto t0 = Clock::now();
    for (int i = 0; i < quotes; ++i) book.OnQuote("SHFE.cu2501");
    const double quote_ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / quotes;
    t0 = Clock::now();
    // Cancels by the keys "1" to "n", taken as the ids of the orders in arrival order;
    // CancelOrder's result is not checked.
    for (int i = 1; i <= n; ++i) book.CancelOrder(std::to_string(i));
    const double cancel_ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / n;
    std::printf("%8d %18.1f %22.1f\n", n, quote_ns, cancel_ns);
  }
  return 0;
}
