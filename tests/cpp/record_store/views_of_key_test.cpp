// Views that follow one store key: offered only the records of that key, they see exactly what a
// view whose filter refuses every other key sees, in the same order among the other views.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "record_store/node_db.h"

namespace ostrel {
namespace {

using QuoteNode = std::shared_ptr<ContentNode<md::Instrument>>;
using QuotePtr = std::shared_ptr<const md::Instrument>;
using QuoteView = std::shared_ptr<NodeDbView<md::Instrument>>;

std::shared_ptr<md::Instrument> Quote(const std::string& symbol, int price) {
  auto q = std::make_shared<md::Instrument>();
  q->symbol = symbol;
  q->last_price = price;
  return q;
}

const char* const kSymbols[] = {"A", "B", "C", "D"};

// One store driven by a scenario. Its views are of five kinds; those of kinds 2-4 follow one
// symbol, made in one of two ways: as views of that store key, or as plain views whose filter
// refuses every other symbol (the walk over every view). Every callback logs what it saw, and
// some make views, drop views or throw, decided by what they saw alone: two stores that show
// their views the same changes in the same order keep the same log.
class Store {
 public:
  explicit Store(bool by_key) : by_key_(by_key) {}

  void MakeView(int kind, const std::string& symbol) {
    const size_t id = views_.size();
    auto priced = [](const QuotePtr& q) { return q->last_price > 50; };
    auto own = [symbol](const QuotePtr& q) { return q->symbol == symbol; };
    auto tagged = [](const QuotePtr& q) { return q->symbol + "/t"; };
    QuoteView view;
    switch (kind) {
      case 0:
        view = db_.CreateView<md::Instrument>(nullptr, nullptr);
        break;
      case 1:
        view = db_.CreateView<md::Instrument>([](const QuotePtr& q) { return static_cast<int>(q->last_price) % 2 == 0; },
                                              nullptr);
        break;
      case 2:
        view = by_key_ ? db_.CreateViewOfKey<md::Instrument>(symbol, nullptr, nullptr)
                       : db_.CreateView<md::Instrument>(own, nullptr);
        break;
      case 3:
        view = by_key_ ? db_.CreateViewOfKey<md::Instrument>(symbol, priced, nullptr)
                       : db_.CreateView<md::Instrument>([own, priced](const QuotePtr& q) { return own(q) && priced(q); },
                                                        nullptr);
        break;
      default:
        view = by_key_ ? db_.CreateViewOfKey<md::Instrument>(symbol, nullptr, tagged)
                       : db_.CreateView<md::Instrument>(own, tagged);
        break;
    }
    const std::string name = "v" + std::to_string(id);
    view->AddUpdateCallback("log", [this, id, name](QuoteNode n) {
      const int price = static_cast<int>(n->latest->last_price);
      log_.push_back(name + " update " + n->latest->symbol + " " + std::to_string(price));
      // A view made here may see this very change: the bound ends the chain.
      if (price % 7 == 0 && views_.size() < kMaxViews) MakeView(price % 5, kSymbols[(price + id) % 4]);
      if (price % 11 == 0) views_[(price + id) % views_.size()].reset();
      if (price % 13 == 0) throw std::runtime_error(name + " throws at " + std::to_string(price));
    });
    view->AddChangeCallback("log", [this, name](QuoteNode n) {
      log_.push_back(name + " change " + (n->snapshot ? n->snapshot->symbol : std::string("-")));
    });
    views_.push_back(view);
  }

  // One step of the scenario, chosen by `r` (0-99) and the values after it.
  void Step(int r, const std::string& symbol, int price, size_t pick) {
    if (r < 50) {
      db_.Append(Quote(symbol, price));
    } else if (r < 58) {
      db_.AppendDelete<md::Instrument>(symbol);
    } else if (r < 68) {
      MakeView(price % 5, symbol);
    } else if (r < 75) {
      views_[pick % views_.size()].reset();
    } else if (r < 85) {
      Guard("replace", [&] { db_.ReplaceRecord(Quote(symbol, price)); });
    } else {
      Cycle();
    }
  }

  void Cycle() {
    auto& reader = *db_.readers[0];
    reader.ClearViewChanges();
    Guard("apply", [&] { db_.ApplyPending(); });
    reader.PublishChanged();
    Guard("callbacks", [&] { reader.RunChangeCallbacks(); });
    db_.ReleaseAppliedActions();
  }

  // Every live view's records and changes, as text.
  std::string Contents() const {
    std::string out;
    for (size_t id = 0; id < views_.size(); ++id) {
      if (!views_[id]) continue;
      out += "v" + std::to_string(id) + " records";
      for (const auto& [key, node] : views_[id]->records())
        out += " " + key + "=" + (node->latest ? std::to_string(static_cast<int>(node->latest->last_price)) : "-");
      out += " changed";
      for (const auto& [key, node] : views_[id]->changed()) out += " " + key;
      out += "\n";
    }
    return out;
  }

  const std::vector<std::string>& log() const { return log_; }
  size_t views_made() const { return views_.size(); }

 private:
  template <typename F>
  void Guard(const char* what, F&& f) {
    try {
      f();
    } catch (const std::exception& e) {
      log_.push_back(std::string(what) + " failed: " + e.what());
    }
  }

  static constexpr size_t kMaxViews = 60;

  bool by_key_;
  NodeDb db_;
  std::vector<std::string> log_;
  std::vector<QuoteView> views_;  // after the store: they go first
};

TEST(ViewsOfKey, SeeExactlyWhatTheWalkOverEveryViewShows) {
  // Seeds, and whether the first views are all of no key (views of a key then appear from
  // inside callbacks, while a record's views are being walked).
  for (auto [seed, plain_start] : {std::pair{1u, false}, {2u, false}, {3u, false}, {4u, false}, {5u, true},
                                   {6u, true}, {7u, true}, {8u, true}}) {
    Store walk(false), keyed(true);
    std::mt19937 rng(seed);
    for (int v = 0; v < 6; ++v) {
      const int kind = static_cast<int>(rng() % (plain_start ? 2 : 5));
      const std::string symbol = kSymbols[rng() % 4];
      walk.MakeView(kind, symbol);
      keyed.MakeView(kind, symbol);
    }
    for (int step = 0; step < 400; ++step) {
      const int r = static_cast<int>(rng() % 100);
      const std::string symbol = kSymbols[rng() % 4];
      const int price = static_cast<int>(rng() % 100) + 1;
      const size_t pick = rng();
      walk.Step(r, symbol, price, pick);
      keyed.Step(r, symbol, price, pick);
      ASSERT_EQ(keyed.log(), walk.log()) << "seed " << seed << " step " << step;
      ASSERT_EQ(keyed.Contents(), walk.Contents()) << "seed " << seed << " step " << step;
    }
    // The scenario did what it is for: views made inside callbacks, callbacks that threw.
    EXPECT_GT(walk.views_made(), 30u) << seed;
    EXPECT_NE(std::find_if(walk.log().begin(), walk.log().end(),
                           [](const std::string& line) { return line.find(" failed: ") != std::string::npos; }),
              walk.log().end())
        << seed;
  }
}

TEST(ViewsOfKey, OfferedOnlyTheirKeyInTheOrderViewsWereMadeAndLetGoWithTheirLastView) {
  NodeDb db;
  auto& reader = *db.readers[0];
  std::vector<std::string> order;
  int filtered = 0;
  auto counted = [&filtered](const QuotePtr&) {
    ++filtered;
    return true;
  };
  std::vector<QuoteView> views;
  auto add = [&](const std::string& name, QuoteView view) {
    view->AddUpdateCallback("log", [&order, name](QuoteNode) { order.push_back(name); });
    views.push_back(std::move(view));
  };
  add("all 1", db.CreateView<md::Instrument>(nullptr, nullptr));
  add("A 1", db.CreateViewOfKey<md::Instrument>("A", counted, nullptr));
  add("B", db.CreateViewOfKey<md::Instrument>("B", counted, nullptr));
  add("all 2", db.CreateView<md::Instrument>(nullptr, nullptr));
  add("A 2", db.CreateViewOfKey<md::Instrument>("A", counted, nullptr));
  for (int i = 0; i < 100; ++i) db.Append(Quote("C", i));
  db.ApplyPending();
  EXPECT_EQ(filtered, 0) << "no view of a key is offered another key's record";
  order.clear();
  db.Append(Quote("A", 1));
  db.ApplyPending();
  EXPECT_EQ(order, (std::vector<std::string>{"all 1", "A 1", "all 2", "A 2"}));
  EXPECT_EQ(filtered, 2);
  EXPECT_EQ(views[1]->records().count("A"), 1u);
  EXPECT_TRUE(views[2]->records().empty());

  // A view of a key made later starts from the record already there.
  auto late = db.CreateViewOfKey<md::Instrument>("A", nullptr, nullptr);
  ASSERT_EQ(late->records().size(), 1u);
  EXPECT_EQ(late->records().begin()->second->latest->last_price, 1);
  EXPECT_TRUE(late->changed().empty());

  // Views of a key that all went leave no trace of the key once the changes are cleared.
  views.erase(views.begin() + 1);
  views.erase(views.begin() + 1);
  views.erase(views.begin() + 2);
  late.reset();
  db.Append(Quote("A", 2));
  db.ApplyPending();
  reader.ClearViewChanges();
  EXPECT_TRUE(reader.WeakViewsByKeyOf<md::Instrument>().empty());
  EXPECT_EQ(reader.weak_views.size(), 2u);
  // The key's record changes again: the views of no key alone see it.
  order.clear();
  db.Append(Quote("A", 3));
  db.ApplyPending();
  EXPECT_EQ(order, (std::vector<std::string>{"all 1", "all 2"}));
}

// A record deleted, its node freed: a node made afterwards for another key (maybe in the same
// memory) reaches that key's views, not the deleted one's.
TEST(ViewsOfKey, ANewKeyAfterADeletionReachesItsOwnViews) {
  NodeDb db;
  auto& reader = *db.readers[0];
  auto cycle = [&] {
    reader.ClearViewChanges();
    db.ApplyPending();
    reader.PublishChanged();
    db.ReleaseAppliedActions();
  };
  std::vector<QuoteView> views;
  for (const char* symbol : {"A", "B", "C", "D"}) views.push_back(db.CreateViewOfKey<md::Instrument>(symbol, nullptr, nullptr));
  for (size_t i = 0; i + 1 < views.size(); ++i) {
    const std::string gone = kSymbols[i], next = kSymbols[i + 1];
    db.Append(Quote(gone, 1));
    cycle();
    db.AppendDelete<md::Instrument>(gone);
    cycle();
    cycle();  // nothing holds the deleted node now
    db.Append(Quote(next, 2));
    cycle();
    EXPECT_TRUE(views[i]->records().empty()) << gone;
    ASSERT_EQ(views[i + 1]->records().size(), 1u) << next;
    EXPECT_EQ(views[i + 1]->records().begin()->first, next);
  }
}

// A callback that makes views while a record's views are walked: the new ones that the record
// concerns see it in the same walk, after every view made before them.
TEST(ViewsOfKey, ViewsMadeDuringTheWalkOfARecordSeeIt) {
  struct Case {
    std::vector<std::string> first;  // views made first: "all" or a key, named by their place
    size_t maker;                    // the one whose callback makes views, once
    std::vector<std::string> makes;  // what it makes
    std::vector<std::string> order;  // the views that see the record, in order
  };
  const std::vector<std::string> mixed = {"all", "A", "all"};
  const std::vector<Case> cases = {
      {{"all", "all"}, 0, mixed, {"0 all", "1 all", "2 all", "3 A", "4 all"}},
      {{"all", "all"}, 1, mixed, {"0 all", "1 all", "2 all", "3 A", "4 all"}},
      {{"all", "all"}, 1, {"B", "A"}, {"0 all", "1 all", "3 A"}},
      {{"all", "A", "all"}, 2, mixed, {"0 all", "1 A", "2 all", "3 all", "4 A", "5 all"}},
      {{"A", "all", "B"}, 0, mixed, {"0 A", "1 all", "3 all", "4 A", "5 all"}},
      {{"all", "A"}, 1, {"A", "all"}, {"0 all", "1 A", "2 A", "3 all"}},
  };
  // Views of a key made as such, and as plain views whose filter refuses other keys: the same.
  for (bool by_key : {false, true}) {
    for (const Case& c : cases) {
      NodeDb db;
      std::vector<std::string> order;
      std::vector<QuoteView> views;
      std::function<void(const std::string&)> add = [&](const std::string& of) {
        const std::string name = std::to_string(views.size()) + " " + of;
        auto own = [of](const QuotePtr& q) { return q->symbol == of; };
        views.push_back(of == "all" ? db.CreateView<md::Instrument>(nullptr, nullptr)
                        : by_key    ? db.CreateViewOfKey<md::Instrument>(of, nullptr, nullptr)
                                    : db.CreateView<md::Instrument>(own, nullptr));
        views.back()->AddUpdateCallback("log", [&order, name](QuoteNode) { order.push_back(name); });
      };
      for (const auto& of : c.first) add(of);
      bool made = false;
      views[c.maker]->AddUpdateCallback("make", [&](QuoteNode) {
        if (made) return;
        made = true;
        for (const auto& of : c.makes) add(of);
      });
      db.Append(Quote("A", 1));
      db.ApplyPending();
      EXPECT_EQ(order, c.order) << c.maker << (by_key ? " by key" : " walking every view");
      for (const auto& view : views) EXPECT_EQ(view->changed().size(), view->records().size());
    }
  }
}

}  // namespace
}  // namespace ostrel
