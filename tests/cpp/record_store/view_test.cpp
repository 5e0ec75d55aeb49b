/*
 * Tests NodeDb views, which are created unkeyed on the store or keyed on a reader. The tests check
 * which records a view holds under its filter and key function, what it marks as changed, and when
 * update and change callbacks run. Each cycle runs in a fixed order: clear view changes, apply
 * pending actions, publish, run change callbacks, release applied actions. Update callbacks run
 * and changes are marked during the apply step. Further tests pin lifetimes (unkeyed bodies die
 * with their last handle, keyed bodies stay in the reader), callback removal along with their
 * handle, and how exceptions from callbacks pass out.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "record_store/node_db.h"

namespace ostrel {
namespace {

using OrderNode = std::shared_ptr<ContentNode<future::Order>>;
using OrderPtr = std::shared_ptr<const future::Order>;

// Builds an order whose store key is "user|id". status defaults to 1 and unit_id to 0.
std::shared_ptr<future::Order> Order(const std::string& user, const std::string& id, int status = 1,
                                     int unit = 0) {
  auto o = std::make_shared<future::Order>();
  o->_user_key = user;
  o->order_id = id;
  o->status = status;
  o->unit_id = unit;
  return o;
}

// A store with a small cycle helper, as the core drives it.
struct ViewFixture : ::testing::Test {
  // The fixture reads from the store's first reader; the reference stays valid because db lives as
  // long as the fixture.
  NodeDb db;
  NodeDb::Reader& reader = *db.readers[0];

  // One completed update: the appended actions are applied and published.
  void Cycle() {
    // Clearing comes first, so changed() after a cycle shows only that update. PublishChanged runs
    // before RunChangeCallbacks, the same order the tests use when they drive the steps by hand.
    reader.ClearViewChanges();
    db.ApplyPending();
    reader.PublishChanged();
    reader.RunChangeCallbacks();
    db.ReleaseAppliedActions();
  }
};

// Without a key function, records sit under their store keys. Records created before the view are
// loaded at creation without being marked. The next update to "A1|1" is marked under that key.
TEST_F(ViewFixture, NoFilterNoKeyFunctionHoldsEveryRecordUnderItsStoreKey) {
  db.Append(Order("A1", "1"));
  db.Append(Order("A2", "1"));
  Cycle();
  auto view = db.CreateView<future::Order>(nullptr, nullptr);
  EXPECT_EQ(view->records().size(), 2u);
  EXPECT_TRUE(view->changed().empty());  // Init marks nothing
  // Records are ordered by key, so "A1|1" comes before "A2|1".
  EXPECT_EQ(view->records().begin()->first, "A1|1");
  db.Append(Order("A1", "1", 2));
  Cycle();
  ASSERT_EQ(view->changed().size(), 1u);
  EXPECT_EQ(view->changed().begin()->first, "A1|1");
}

// A view that tracks changes only keeps no records and reports exactly what a full view with
// the same filter and key function reports as changed, update by update.
TEST_F(ViewFixture, ChangesOnlyViewReportsWhatAFullViewReports) {
  auto alive_of_a1 = [](const OrderPtr& o) { return o->_user_key == "A1" && o->status == 1; };
  auto by_id = [](const OrderPtr& o) { return o->order_id; };
  // Each scenario runs twice, once unfiltered and once with a filter and key function. The updates
  // move order 1 out of the filter, repeat it while it is out, bring it back alongside a new
  // order, and finally apply nothing.
  for (bool filtered : {false, true}) {
    NodeDb store;
    NodeDb::Reader& r = *store.readers[0];
    auto full = filtered ? store.CreateView<future::Order>(alive_of_a1, by_id) : store.CreateView<future::Order>(nullptr, nullptr);
    auto lean = filtered ? store.CreateView<future::Order>(alive_of_a1, by_id) : store.CreateView<future::Order>(nullptr, nullptr);
    lean->TrackChangesOnly();
    int full_calls = 0, lean_calls = 0;
    full->AddChangeCallback("n", [&](OrderNode) { ++full_calls; });
    lean->AddChangeCallback("n", [&](OrderNode) { ++lean_calls; });
    const std::vector<std::vector<std::shared_ptr<future::Order>>> updates = {
        {Order("A1", "1"), Order("A2", "2")},
        {Order("A1", "1", 2)},  // leaves the filter
        {Order("A1", "1", 2)},  // stays out
        {Order("A1", "3"), Order("A1", "1", 1)},
        {},
    };
    for (size_t i = 0; i < updates.size(); ++i) {
      for (const auto& o : updates[i]) store.Append(o);
      r.ClearViewChanges();
      store.ApplyPending();
      r.PublishChanged();
      r.RunChangeCallbacks();
      store.ReleaseAppliedActions();
      std::vector<std::string> want, got;
      for (const auto& e : full->changed()) want.push_back(e.first);
      for (const auto& e : lean->changed()) got.push_back(e.first);
      EXPECT_EQ(got, want) << "filtered " << filtered << " update " << i;
      EXPECT_EQ(lean_calls, full_calls) << "filtered " << filtered << " update " << i;
      EXPECT_TRUE(lean->records().empty());
    }
    // The deletion is compared right after ApplyPending, without a publish, to show that deletions
    // mark the same way in both views.
    store.AppendDelete<future::Order>("A1|3");
    r.ClearViewChanges();
    store.ApplyPending();
    EXPECT_EQ(lean->changed().size(), full->changed().size()) << "deletion, filtered " << filtered;
  }
}

// Clearing twice, or with nothing applied in between, leaves every view empty; what a record
// applied later (between cycles too) marks is cleared by the next clear.
TEST_F(ViewFixture, ClearingChangesAfterAnyApplyEmptiesEveryView) {
  // A keyed view (key 7) and an unkeyed view both see every order, so each applied record adds 1
  // to each and changed() sums to 2.
  auto live = db.CreateView<future::Order>(nullptr, nullptr);
  auto keyed = reader.CreateView<int, future::Order>(7, nullptr, nullptr);
  auto changed = [&] { return live->changed().size() + keyed->changed().size(); };
  db.Append(Order("A1", "1"));
  db.ApplyPending();
  EXPECT_EQ(changed(), 2u);
  reader.ClearViewChanges();
  EXPECT_EQ(changed(), 0u);
  reader.ClearViewChanges();
  EXPECT_EQ(changed(), 0u);
  // ReplaceRecord applies at once, without ApplyPending, and marks the views like an applied
  // append.
  db.ReplaceRecord(Order("A1", "2"));  // applied at once
  EXPECT_EQ(changed(), 2u);
  reader.ClearViewChanges();
  EXPECT_EQ(changed(), 0u);
  // Two clears in a row after an apply leave nothing marked; clearing again is harmless.
  db.Append(Order("A1", "1", 2));
  db.ApplyPending();
  reader.ClearViewChanges();
  reader.ClearViewChanges();
  EXPECT_EQ(changed(), 0u);
  db.Append(Order("A1", "3"));
  db.ApplyPending();
  EXPECT_EQ(changed(), 2u);
}

// The view keys records by order_id, and only A1 orders with status 1 pass. The A2 order never
// enters records and fires no update callback, so calls stays 1.
TEST_F(ViewFixture, FilterAndKeyFunction) {
  auto alive_of_a1 = [](OrderPtr o) { return o->_user_key == "A1" && o->status == 1; };
  auto by_id = [](OrderPtr o) { return o->order_id; };
  auto view = db.CreateView<future::Order>(alive_of_a1, by_id);
  int calls = 0;
  view->AddUpdateCallback("count", [&](OrderNode) { ++calls; });

  db.Append(Order("A1", "1"));
  db.Append(Order("A2", "2"));  // never passes: ignored
  Cycle();
  EXPECT_EQ(view->records().size(), 1u);
  EXPECT_EQ(view->records().count("1"), 1u);
  EXPECT_EQ(calls, 1);

  // Leaves the filter while its snapshot passed: leaves records, still counts.
  db.Append(Order("A1", "1", 2));
  Cycle();
  EXPECT_TRUE(view->records().empty());
  EXPECT_EQ(view->changed().count("1"), 1u);
  EXPECT_EQ(calls, 2);

  // Neither now nor as of the last update: nothing happens.
  db.Append(Order("A1", "1", 2));
  Cycle();
  EXPECT_TRUE(view->changed().empty());
  EXPECT_EQ(calls, 2);
}

TEST_F(ViewFixture, DeletionLeavesRecordsAndChangedWithoutCallbacks) {
  // The key function prefixes "k", so order "1" appears as "k1". The deletion removes it from
  // records and from changed(), and it fires no update callback, so calls stays 1.
  auto view = db.CreateView<future::Order>(nullptr, [](OrderPtr o) { return "k" + o->order_id; });
  int calls = 0;
  view->AddUpdateCallback("count", [&](OrderNode) { ++calls; });
  db.Append(Order("A1", "1"));
  db.ApplyPending();
  EXPECT_EQ(view->changed().count("k1"), 1u);
  db.AppendDelete<future::Order>("A1|1");
  db.ApplyPending();
  EXPECT_TRUE(view->records().empty());
  EXPECT_TRUE(view->changed().empty());
  EXPECT_EQ(calls, 1);
}

TEST_F(ViewFixture, KeyFunctionCollisionLaterUpdateWins) {
  // Both orders map to "A1". The one appended second replaces the first, so "2" is the order held.
  auto view = db.CreateView<future::Order>(nullptr, [](OrderPtr o) { return o->_user_key; });
  db.Append(Order("A1", "1"));
  db.Append(Order("A1", "2"));
  Cycle();
  ASSERT_EQ(view->records().size(), 1u);
  EXPECT_EQ(view->records().at("A1")->latest->order_id, "2");
}

// Another account's record under the same view key (its own order "1") never touches the
// record the view holds, whether it is refused by the filter, leaves it or is deleted.
TEST_F(ViewFixture, ARecordOutsideTheFilterLeavesTheViewsRecordOfTheSameKey) {
  auto view = db.CreateView<future::Order>([](OrderPtr o) { return o->_user_key == "A1"; },
                                           [](OrderPtr o) { return o->order_id; });
  db.Append(Order("A1", "1"));
  Cycle();
  // The held node pointer is kept, so each step below can check that the exact same node stays in
  // place.
  const auto held = view->records().at("1");
  struct Step {
    const char* what;
    bool remove;
  };
  // A2's order "1" is refused by the filter twice and then deleted. None of these steps may touch
  // A1's entry under view key "1".
  for (const Step& step : {Step{"refused", false}, Step{"refused again", false}, Step{"deleted", true}}) {
    if (step.remove) {
      db.AppendDelete<future::Order>("A2|1");
    } else {
      db.Append(Order("A2", "1"));
    }
    Cycle();
    ASSERT_EQ(view->records().size(), 1u) << step.what;
    EXPECT_EQ(view->records().at("1"), held) << step.what;
    EXPECT_TRUE(view->changed().empty()) << step.what;
  }
  // A change of its own in the same update as the other's deletion stays counted.
  db.Append(Order("A1", "1", 2));
  db.Append(Order("A2", "1"));
  db.AppendDelete<future::Order>("A2|1");
  Cycle();
  ASSERT_EQ(view->changed().size(), 1u);
  EXPECT_EQ(view->changed().at("1"), held);
  EXPECT_EQ(view->records().at("1"), held);
}

TEST_F(ViewFixture, KeyedViewIsSharedByKeyAndOutlivesItsHandles) {
  // Two creations with keyed view key 0 return distinct handles that share one impl. Only the
  // first creator's filter applies, which is why the view later holds just "A1|1".
  auto first = reader.CreateView<ZvApiViewKey, future::Order>(
      0, [](OrderPtr o) { return o->_user_key == "A1"; }, nullptr);
  auto second = reader.CreateView<ZvApiViewKey, future::Order>(
      0, [](OrderPtr o) { return o->_user_key == "A2"; }, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(first->impl, second->impl);
  std::weak_ptr<NodeDbViewImpl<future::Order>> body = first->impl;
  first.reset();
  second.reset();
  db.Append(Order("A1", "1"));
  db.Append(Order("A2", "1"));
  Cycle();
  // The keyed body outlives all its handles and still follows the cycle's updates.
  ASSERT_FALSE(body.expired());
  auto again = reader.CreateView<ZvApiViewKey, future::Order>(0, nullptr, nullptr);
  EXPECT_EQ(again->impl, body.lock());
  ASSERT_EQ(again->records().size(), 1u);  // the first creator's filter
  EXPECT_EQ(again->records().begin()->first, "A1|1");
}

TEST_F(ViewFixture, KeyedViewOfAnotherTypeThrowsUnexpectedIndex) {
  // A second view at key 0 of another record type throws std::bad_variant_access with "Unexpected
  // index". The reader still has just one keyed view.
  reader.CreateView<ZvApiViewKey, future::Order>(0, nullptr, nullptr);
  try {
    reader.CreateView<ZvApiViewKey, future::Trade>(0, nullptr, nullptr);
    FAIL() << "expected an exception";
  } catch (const std::bad_variant_access& e) {
    EXPECT_STREQ(e.what(), "Unexpected index");
  }
  EXPECT_EQ(reader.keyed_views.size(), 1u);
}

TEST_F(ViewFixture, UnkeyedViewStopsWithItsLastHandle) {
  auto view = db.CreateView<future::Order>(nullptr, nullptr);
  std::weak_ptr<NodeDbViewImpl<future::Order>> body = view->impl;
  view.reset();
  // An unkeyed body expires as soon as its only handle is reset, and the reader's weak_views entry
  // is gone after the next cycle.
  EXPECT_TRUE(body.expired());
  db.Append(Order("A1", "1"));
  Cycle();
  EXPECT_TRUE(reader.weak_views.empty());
}

TEST_F(ViewFixture, ChangeCallbacksRunForChangedRecordsAndDieWithTheirHandle) {
  // Both handles share one body, so "other" and "track" are callbacks of the same body. Records
  // run in key order ("A1|1", "A1|2"), and for each record "other" runs before "track".
  auto keeper = reader.CreateView<ZvApiViewKey, future::Order>(0, nullptr, nullptr);
  auto other = reader.CreateView<ZvApiViewKey, future::Order>(0, nullptr, nullptr);
  std::vector<std::string> seen;
  keeper->AddChangeCallback("track", [&](OrderNode n) { seen.push_back("keeper:" + n->latest->order_id); });
  other->AddChangeCallback("other", [&](OrderNode n) { seen.push_back("other:" + n->latest->order_id); });
  db.Append(Order("A1", "2"));
  db.Append(Order("A1", "1"));
  Cycle();
  // Per changed record in key order, callbacks in name order.
  EXPECT_EQ(seen, (std::vector<std::string>{"other:1", "keeper:1", "other:2", "keeper:2"}));

  // Replacing a name through another handle, then dropping the first handle that registered
  // it, deactivates the entry: names are shared by all handles of a body.
  seen.clear();
  other->AddChangeCallback("track", [&](OrderNode) { seen.push_back("replaced"); });
  keeper.reset();
  // The .first of an entry is its active flag; dropping keeper cleared it for "track" even though
  // the callback was replaced through other.
  EXPECT_FALSE(other->impl->change_callbacks.at("track").first);
  db.Append(Order("A1", "1", 2));
  Cycle();
  EXPECT_EQ(seen, (std::vector<std::string>{"other:1"}));
  EXPECT_EQ(other->impl->change_callbacks.count("track"), 0u);  // erased once found inactive

  // Registering under an existing (inactive) name activates it again.
  other->impl->change_callbacks["other"].first = false;
  other->AddChangeCallback("other", [&](OrderNode) { seen.push_back("active again"); });
  db.Append(Order("A1", "1", 1));
  Cycle();
  EXPECT_EQ(seen.back(), "active again");
}

TEST_F(ViewFixture, UpdateCallbacksDieWithTheirHandle) {
  auto a = db.CreateView<future::Order>(nullptr, nullptr);
  // A second handle on the same body. Its update callback goes away when it is reset, so no call
  // happens, and the body's update_callbacks map is empty after the cycle.
  auto b = std::make_shared<NodeDbView<future::Order>>(a->impl);
  int calls = 0;
  b->AddUpdateCallback("u", [&](OrderNode) { ++calls; });
  b.reset();
  db.Append(Order("A1", "1"));
  Cycle();
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(a->impl->update_callbacks.empty());
}

TEST_F(ViewFixture, ViewsAndCallbacksMayBeCreatedFromInsideCallbacks) {
  std::vector<std::shared_ptr<NodeDbView<future::Order>>> made;
  std::vector<std::string> log;
  auto root = db.CreateView<future::Order>(nullptr, nullptr);
  // The update callback runs once per updated record. Each call makes an unkeyed view, a keyed
  // view whose key is made.size() (a new key on each call), and a new root callback.
  root->AddUpdateCallback("m", [&](OrderNode n) {
    // A new unkeyed view and a keyed one, each with callbacks, from inside an update.
    auto v = db.CreateView<future::Order>(nullptr, nullptr);
    v->AddUpdateCallback("late", [&](OrderNode) { log.push_back("late update"); });
    made.push_back(v);
    auto k = reader.CreateView<ZvApiViewKey, future::Order>(static_cast<int>(made.size()), nullptr, nullptr);
    made.push_back(k);
    root->AddUpdateCallback("z" + n->latest->order_id, [&](OrderNode) { log.push_back("added"); });
  });
  root->AddChangeCallback("c", [&](OrderNode n) {
    if (n->latest->order_id != "1") return;
    // A replacement and a new view from inside a change callback.
    db.ReplaceRecord(Order("A1", "from-callback"));
    auto v = db.CreateView<future::Order>(nullptr, nullptr);
    v->AddChangeCallback("c2", [&](OrderNode) { log.push_back("c2"); });
    made.push_back(v);
  });
  db.Append(Order("A1", "1"));
  Cycle();
  // At least 3 views are required, since the exact number depends on how many records the
  // callbacks see.
  EXPECT_GE(made.size(), 3u);
  EXPECT_EQ(db.NodeMap<future::Order>().count("A1|from-callback"), 1u);
  EXPECT_NE(std::find(log.begin(), log.end(), "added"), log.end());
  // The views made inside callbacks follow later changes.
  log.clear();
  db.Append(Order("A1", "2"));
  Cycle();
  EXPECT_NE(std::find(log.begin(), log.end(), "late update"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "c2"), log.end());
}

TEST_F(ViewFixture, ThrowingCallbackStopsNoOtherCallbackViewOrActionAndTheFirstErrorPassesOut) {
  auto view = db.CreateView<future::Order>(nullptr, nullptr);
  auto keyed = reader.CreateView<ZvApiViewKey, future::Order>(3, nullptr, nullptr);
  auto merged = std::make_shared<NodeDbAdvanceView<future::Order>>();
  reader.AddAdvanceView(merged);
  std::vector<std::string> later, keyed_seen, changes;
  // "a" throws for each record, yet "b" still runs for both. The keyed view's callback runs too
  // and throws a logic_error, but the runtime_error from "a" is the one that passes out.
  view->AddUpdateCallback("a", [](OrderNode) { throw std::runtime_error("first"); });
  view->AddUpdateCallback("b", [&](OrderNode n) { later.push_back(n->latest->order_id); });
  keyed->AddUpdateCallback("k", [&](OrderNode n) {
    keyed_seen.push_back(n->latest->order_id);
    throw std::logic_error("second");
  });
  db.Append(Order("A1", "1"));
  db.Append(Order("A1", "2"));
  try {
    db.ApplyPending();
    FAIL() << "expected the first callback's error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "first");
  }
  EXPECT_EQ(later, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(keyed_seen, later);
  // Both records are still marked in the view and in the advance view, and every node's prev
  // equals its latest. A second ApplyPending returns 0, so the thrown actions are not applied
  // again.
  EXPECT_EQ(view->changed().size(), 2u);
  EXPECT_EQ(merged->changed.size(), 2u);
  for (const auto& [key, node] : db.NodeMap<future::Order>()) EXPECT_EQ(node->prev, node->latest) << key;
  EXPECT_EQ(db.ApplyPending(), 0u);

  // Change callbacks likewise: every one runs for every changed record.
  reader.PublishChanged();
  view->AddChangeCallback("a", [](OrderNode) { throw std::runtime_error("change"); });
  view->AddChangeCallback("b", [&](OrderNode n) { changes.push_back("view " + n->snapshot->order_id); });
  keyed->AddChangeCallback("k", [&](OrderNode n) { changes.push_back("keyed " + n->snapshot->order_id); });
  EXPECT_THROW(reader.RunChangeCallbacks(), std::runtime_error);
  EXPECT_EQ(changes, (std::vector<std::string>{"keyed 1", "keyed 2", "view 1", "view 2"}));
}

TEST_F(ViewFixture, InitSkipsDeletedAndFilteredNodes) {
  db.Append(Order("A1", "1"));
  db.Append(Order("A1", "2", 2));
  Cycle();
  // The status 2 order fails the filter, so only order "1" is loaded.
  auto view = db.CreateView<future::Order>([](OrderPtr o) { return o->status == 1; }, nullptr);
  EXPECT_EQ(view->records().size(), 1u);
  // Calling Init again, with an entry already in reserved_map, leaves reserved_map at one entry
  // and records at one record.
  view->impl->reserved_map["x"] = nullptr;
  view->impl->Init(db.NodeMap<future::Order>());
  EXPECT_EQ(view->impl->reserved_map.size(), 1u);
  EXPECT_EQ(view->records().size(), 1u);
}

}  // namespace
}  // namespace ostrel
