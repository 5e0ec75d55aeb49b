/*
 * Tests the NodeDb action list and its readers. Append, ReplaceRecord and AppendDelete each link
 * an action after tail, and each action has a pending count of readers that have not yet moved
 * past it. ApplyPending(reader) moves that reader's last_action forward, updating its node maps,
 * views and changed lists. ReleaseAppliedActions frees the actions every reader has left behind,
 * and PublishChanged turns latest versions into snapshots. Other tests cover the order in which
 * views are notified, how view changes and gone views are cleared, KeyLess ordering, and
 * ReplaceRecord's catch-up and its behaviour when a callback throws.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "record_store/node_db.h"

namespace ostrel {
namespace {

// Status defaults to 1, which prints as ALIVE. The store key is user and id joined by '|'.
std::shared_ptr<future::Order> MakeOrder(const std::string& user, const std::string& id, int status = 1) {
  auto o = std::make_shared<future::Order>();
  o->_user_key = user;
  o->order_id = id;
  o->status = status;
  return o;
}

// A quote's store key is its symbol.
std::shared_ptr<md::Instrument> MakeQuote(const std::string& symbol, double last) {
  auto q = std::make_shared<md::Instrument>();
  q->symbol = symbol;
  q->last_price = last;
  return q;
}

TEST(PendingProtocol, ReplacementOnAnEmptyListWithThreeReaders) {
  NodeDb db(3);
  // The initial action starts counting all three readers.
  EXPECT_EQ(db.initial_action->pending.load(), 3);
  db.ReplaceRecord(MakeOrder("A1", "1"));
  ASSERT_NE(db.head, nullptr);
  EXPECT_EQ(db.head, db.tail);
  // ReplaceRecord applies only for reader 0, so only reader 0 has moved past the initial action.
  EXPECT_EQ(db.initial_action->pending.load(), 2);
  // Reader 0 stands on the tail but has not moved past it, so the tail still counts all three
  // readers.
  EXPECT_EQ(db.tail->pending.load(), 3);
  EXPECT_EQ(db.readers[0]->last_action, db.tail);

  auto* first = db.tail;
  db.ReplaceRecord(MakeOrder("A1", "2"));
  // Moving reader 0 on to the new tail takes one off the first action's count.
  EXPECT_EQ(first->pending.load(), 2);
  EXPECT_EQ(first->next, db.tail);
  EXPECT_EQ(db.tail->pending.load(), 3);
  EXPECT_EQ(db.tail->key, "A1|2");
  // The variant index of content tells which record type the action carries.
  EXPECT_EQ(db.tail->content.index(), kRecordIndex<future::Order>);
}

// The list holds only the five appended actions (head == tail after the first ReplaceRecord above
// shows the initial action is not in it). Releasing leaves the tail, where both readers stand,
// which is why 4 go and 1 remains.
TEST(PendingProtocol, ActionsAreReleasedOnlyWhenEveryReaderMovedPast) {
  NodeDb db(2);
  for (int i = 0; i < 5; ++i) db.Append(MakeQuote("SHFE.cu2201", i));
  EXPECT_EQ(db.ApplyPending(0), 5u);
  EXPECT_EQ(db.ReleaseAppliedActions(), 0u);  // reader 1 still stands before them
  EXPECT_EQ(db.ApplyPending(1), 5u);
  EXPECT_EQ(db.ReleaseAppliedActions(), 4u);  // both readers stand at the tail
  EXPECT_EQ(db.ActionCount(), 1u);
  EXPECT_EQ(db.head, db.tail);
  // The released versions are gone: only the node (and the tail action) hold the last one.
  auto node = db.NodeMap<md::Instrument>().at("SHFE.cu2201");
  EXPECT_EQ(node->latest->last_price, 4.0);
  db.Append(MakeQuote("SHFE.cu2201", 5));
  db.ApplyPending(0);
  db.ApplyPending(1);
  // The old tail goes now that both readers stand on the new one.
  EXPECT_EQ(db.ReleaseAppliedActions(), 1u);
  EXPECT_EQ(node->latest->last_price, 5.0);
}

TEST(PendingProtocol, EveryReaderGetsTheVersionWhicheverAppliesLast) {
  // Readers apply in either order; the one that comes last may take the action's version.
  for (std::size_t first : {0u, 1u}) {
    NodeDb db(2);
    db.Append(MakeQuote("SHFE.cu2201", 7));
    db.ApplyPending(first);
    db.ApplyPending(1 - first);
    // Each reader keeps its own node map, but both end up sharing the same version object.
    const auto& a = db.readers[0]->GetNodeMap<md::Instrument>().at("SHFE.cu2201");
    const auto& b = db.readers[1]->GetNodeMap<md::Instrument>().at("SHFE.cu2201");
    ASSERT_TRUE(a->latest && b->latest) << "first reader " << first;
    EXPECT_EQ(a->latest, b->latest);
    // After an apply, prev is set to latest.
    EXPECT_EQ(a->prev, a->latest);
    EXPECT_EQ(b->latest->last_price, 7.0);
    db.ReleaseAppliedActions();
    EXPECT_EQ(b->latest->last_price, 7.0);
  }
}

// The first version must lose every owner: its action is released, and two publishes push it out
// of snapshot and then out of prev_snapshot.
TEST(PendingProtocol, ReleasedVersionsAreFreed) {
  NodeDb db;
  std::weak_ptr<md::Instrument> first;
  {
    auto q = MakeQuote("SHFE.cu2201", 1);
    first = q;
    db.Append(q);
  }
  db.Append(MakeQuote("SHFE.cu2201", 2));
  db.ApplyPending();
  // After this publish, v2 is the snapshot, while v1 still sits in prev_snapshot.
  db.readers[0]->PublishChanged();
  db.Append(MakeQuote("SHFE.cu2201", 3));
  db.ApplyPending();
  // This second publish moves prev_snapshot to v2, so no node field holds v1 any more.
  db.readers[0]->PublishChanged();
  db.ReleaseAppliedActions();
  EXPECT_TRUE(first.expired());
}

// Replacing a present key reuses its node and sets both latest and prev to the new record.
// Snapshots stay empty until PublishChanged, and a node replaced twice is listed in changed only
// once.
TEST(Apply, ReplaceKeepsTheNodeOfAPresentKey) {
  NodeDb db;
  auto n1 = db.ReplaceRecord(MakeOrder("A1", "1"));
  EXPECT_EQ(db.NodeMap<future::Order>().count("A1|1"), 1u);
  EXPECT_EQ(n1->latest, n1->prev);
  EXPECT_FALSE(n1->snapshot);
  EXPECT_FALSE(n1->prev_snapshot);
  EXPECT_FALSE(n1->reserved);
  auto second = MakeOrder("A1", "1", 2);
  auto n2 = db.ReplaceRecord(second);
  EXPECT_EQ(n1, n2);
  EXPECT_EQ(n2->latest, second);
  EXPECT_EQ(n2->prev, second);
  EXPECT_EQ(db.readers[0]->GetChangedNodes<future::Order>().size(), 1u);
}

// Deletion empties the node's versions and erases its key. A later record with the same key gets a
// fresh node, and the old node stays empty.
TEST(Apply, DeletionLeavesTheMapAndANewNodeFollows) {
  NodeDb db;
  auto node = db.ReplaceRecord(MakeOrder("A1", "1"));
  db.AppendDelete<future::Order>("A1|1");
  db.ApplyPending();
  EXPECT_FALSE(node->latest);
  EXPECT_FALSE(node->prev);
  EXPECT_EQ(db.NodeMap<future::Order>().count("A1|1"), 0u);
  auto again = db.ReplaceRecord(MakeOrder("A1", "1"));
  EXPECT_NE(again, node);
  EXPECT_FALSE(node->latest);
}

// Deleting an absent key still counts as an applied action and lists a node as changed. It adds no
// map entry, calls no update callback and never runs a view filter.
TEST(Apply, DeletionOfAnAbsentKeyNotifiesWithEmptyVersions) {
  NodeDb db;
  auto view = db.CreateView<future::Order>(nullptr, nullptr);
  int calls = 0;
  view->AddUpdateCallback("u", [&](std::shared_ptr<ContentNode<future::Order>>) { ++calls; });
  std::vector<bool> seen;
  auto spy = db.CreateView<future::Order>(
      [&](std::shared_ptr<const future::Order> r) {
        seen.push_back(static_cast<bool>(r));
        return true;
      },
      nullptr);
  db.AppendDelete<future::Order>("A1|9");
  EXPECT_EQ(db.ApplyPending(), 1u);
  EXPECT_EQ(db.readers[0]->GetChangedNodes<future::Order>().size(), 1u);
  EXPECT_EQ(db.NodeMap<future::Order>().count("A1|9"), 0u);
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(seen.empty());
}

// The callback runs during the apply and sees the new version in latest and the old one in prev.
// By the time the apply returns, prev has been advanced to v2.
TEST(Apply, ViewsSeeNewInLatestAndOldInPrev) {
  NodeDb db;
  auto v1 = MakeQuote("SHFE.cu2201", 1), v2 = MakeQuote("SHFE.cu2201", 2);
  db.ReplaceRecord(MakeOrder("A1", "0"));
  db.Append(v1);
  db.ApplyPending();
  auto view = db.CreateView<md::Instrument>(nullptr, nullptr);
  std::shared_ptr<const md::Instrument> latest, prev;
  view->AddUpdateCallback("spy", [&](std::shared_ptr<ContentNode<md::Instrument>> n) {
    latest = n->latest;
    prev = n->prev;
  });
  db.Append(v2);
  db.ApplyPending();
  EXPECT_EQ(latest, v2);
  EXPECT_EQ(prev, v1);
  EXPECT_EQ(db.NodeMap<md::Instrument>().at("SHFE.cu2201")->prev, v2);
}

// Unkeyed views are notified in creation order, keyed views in ascending key order (0 before 5,
// though 5 was created first), and merged views last. The merged entry is logged from its filter.
TEST(Apply, NotificationOrderUnkeyedThenKeyedAscendingThenMerged) {
  NodeDb db;
  std::vector<std::string> order;
  auto logger = [&order](const std::string& name) {
    return [&order, name](std::shared_ptr<ContentNode<future::Order>>) { order.push_back(name); };
  };
  auto k5 = db.readers[0]->CreateView<ZvApiViewKey, future::Order>(5, nullptr, nullptr);
  auto u1 = db.CreateView<future::Order>(nullptr, nullptr);
  auto k0 = db.readers[0]->CreateView<ZvApiViewKey, future::Order>(0, nullptr, nullptr);
  auto u2 = db.CreateView<future::Order>(nullptr, nullptr);
  auto merged = std::make_shared<NodeDbAdvanceView<future::Order>>(
      [&order](std::shared_ptr<const future::Order>) {
        order.push_back("merged");
        return true;
      },
      nullptr);
  db.readers[0]->AddAdvanceView(merged);
  k5->AddUpdateCallback("a", logger("keyed5"));
  u1->AddUpdateCallback("a", logger("unkeyed1"));
  k0->AddUpdateCallback("a", logger("keyed0"));
  u2->AddUpdateCallback("a", logger("unkeyed2"));
  db.ReplaceRecord(MakeOrder("A1", "1"));
  EXPECT_EQ(order, (std::vector<std::string>{"unkeyed1", "unkeyed2", "keyed0", "keyed5", "merged"}));
}

// Actions apply in append order across keys and types: the quote callback sees B, A and B again as
// 1, 2, 3, while the order action between them reaches no quote view. A second ApplyPending finds
// nothing left.
TEST(Apply, ActionsApplyInListOrderAcrossKeysAndTypes) {
  NodeDb db;
  auto view = db.CreateView<md::Instrument>(nullptr, nullptr);
  std::vector<double> prices;
  view->AddUpdateCallback("p", [&](std::shared_ptr<ContentNode<md::Instrument>> n) {
    prices.push_back(n->latest->last_price);
  });
  db.Append(MakeQuote("B", 1));
  db.Append(MakeOrder("A1", "1"));
  db.Append(MakeQuote("A", 2));
  db.Append(MakeQuote("B", 3));
  EXPECT_EQ(db.ApplyPending(), 4u);
  EXPECT_EQ(prices, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(db.NodeMap<md::Instrument>().at("B")->latest->last_price, 3);
  EXPECT_EQ(db.ApplyPending(), 0u);
}

// The Order update reaches no Position view. Only ClearViewChanges removes the expired Account
// view, both from weak_views and from the per-type list.
TEST(Apply, GoneViewOfAnotherTypeIsDroppedLiveOneIsSkipped) {
  NodeDb db;
  auto gone = db.CreateView<future::Account>(nullptr, nullptr);
  auto live = db.CreateView<future::Position>(nullptr, nullptr);
  int live_calls = 0;
  live->AddUpdateCallback("c", [&](std::shared_ptr<ContentNode<future::Position>>) { ++live_calls; });
  auto& reader = *db.readers[0];
  EXPECT_EQ(reader.weak_views.size(), 2u);
  gone.reset();
  db.ReplaceRecord(MakeOrder("A1", "1"));
  EXPECT_EQ(live_calls, 0);
  reader.ClearViewChanges();  // the next update drops the gone view everywhere
  EXPECT_EQ(reader.weak_views.size(), 1u);
  EXPECT_TRUE(reader.WeakViewsOf<future::Account>().empty());
  EXPECT_EQ(reader.WeakViewsOf<future::Position>().size(), 1u);
}

// After orders is reset, its impl stays alive because it holds a change. The clearing empties it
// and then lets it go. weak_views ends at 1 with quotes and keyed both alive, so the keyed view is
// not held there.
TEST(Apply, ClearingEmptiesEveryViewThatTookAChangeAndLetsGoneOnesGo) {
  NodeDb db;
  auto& reader = *db.readers[0];
  auto quotes = db.CreateView<md::Instrument>(nullptr, nullptr);
  auto orders = db.CreateView<future::Order>(nullptr, nullptr);
  auto keyed = reader.CreateView<ZvApiViewKey, future::Order>(7, nullptr, nullptr);
  std::weak_ptr<NodeDbViewImpl<future::Order>> body = orders->impl;
  db.Append(MakeQuote("X", 1));
  db.Append(MakeOrder("A1", "1"));
  db.ApplyPending();
  EXPECT_EQ(quotes->changed().size(), 1u);
  EXPECT_EQ(keyed->changed().size(), 1u);
  orders.reset();  // gone after its change: the next clearing still empties it, then lets it go
  EXPECT_FALSE(body.expired());
  reader.ClearViewChanges();
  EXPECT_TRUE(quotes->changed().empty());
  EXPECT_TRUE(keyed->changed().empty());
  EXPECT_TRUE(body.expired());
  EXPECT_EQ(reader.weak_views.size(), 1u);
  // A view changed again after a clearing is emptied by the next one.
  db.Append(MakeQuote("X", 2));
  db.ApplyPending();
  EXPECT_EQ(quotes->changed().size(), 1u);
  reader.ClearViewChanges();
  EXPECT_TRUE(quotes->changed().empty());
  // A view that never took a change goes at the next clearing after an update too.
  auto idle = db.CreateView<future::Order>(nullptr, nullptr);
  EXPECT_EQ(reader.weak_views.size(), 2u);
  idle.reset();
  db.Append(MakeQuote("X", 3));
  db.ApplyPending();
  reader.ClearViewChanges();
  EXPECT_EQ(reader.weak_views.size(), 1u);
  EXPECT_TRUE(reader.WeakViewsOf<future::Order>().empty());
}

// PublishChanged copies latest into snapshot, moves the old snapshot into prev_snapshot, empties
// the changed lists and returns how many nodes it published. A first publish leaves prev_snapshot
// empty.
TEST(Publish, SnapshotsFollowCompletedUpdates) {
  NodeDb db;
  auto& reader = *db.readers[0];
  auto v1 = MakeQuote("X", 1), v2 = MakeQuote("X", 2);
  db.Append(v1);
  db.ApplyPending();
  EXPECT_EQ(reader.PublishChanged(), 1u);
  auto node = db.NodeMap<md::Instrument>().at("X");
  EXPECT_EQ(node->snapshot, v1);
  EXPECT_FALSE(node->prev_snapshot);
  EXPECT_TRUE(reader.GetChangedNodes<md::Instrument>().empty());

  db.Append(v2);
  db.ApplyPending();
  reader.PublishChanged();
  EXPECT_EQ(node->snapshot, v2);
  EXPECT_EQ(node->prev_snapshot, v1);

  // An update that does not touch the node settles it.
  auto order = db.ReplaceRecord(MakeOrder("A1", "1"));
  EXPECT_TRUE(reader.HasChangedNodes());
  EXPECT_EQ(reader.PublishChanged(), 1u);
  EXPECT_FALSE(reader.HasChangedNodes());
  EXPECT_EQ(node->snapshot, v2);
  EXPECT_EQ(node->prev_snapshot, v2);
  EXPECT_FALSE(order->prev_snapshot);
  // So does an update that changes nothing at all.
  EXPECT_EQ(reader.PublishChanged(), 0u);
  // Even with nothing to publish, the order node's prev_snapshot is set to its snapshot.
  EXPECT_EQ(order->prev_snapshot, order->snapshot);
}

// X got v1 and v2 in one apply but is listed once, beside Y, and publishes v2. It is listed again
// when v3 arrives, and v2 becomes its prev_snapshot.
TEST(Publish, ANodeChangedTwiceIsPublishedOnceAndListedAgainAfterwards) {
  NodeDb db;
  auto& reader = *db.readers[0];
  auto v1 = MakeQuote("X", 1), v2 = MakeQuote("X", 2), v3 = MakeQuote("X", 3);
  db.Append(v1);
  db.Append(v2);
  db.Append(MakeQuote("Y", 1));
  db.ApplyPending();
  EXPECT_EQ(reader.GetChangedNodes<md::Instrument>().size(), 2u);
  EXPECT_EQ(reader.PublishChanged(), 2u);
  auto x = db.NodeMap<md::Instrument>().at("X");
  EXPECT_EQ(x->snapshot, v2);
  db.Append(v3);
  db.ApplyPending();
  ASSERT_EQ(reader.GetChangedNodes<md::Instrument>().size(), 1u);
  EXPECT_EQ(reader.GetChangedNodes<md::Instrument>().front(), x);
  EXPECT_EQ(reader.PublishChanged(), 1u);
  EXPECT_EQ(x->snapshot, v3);
  EXPECT_EQ(x->prev_snapshot, v2);
  // Y was not touched by the last update, so publishing settles its prev_snapshot onto its
  // snapshot.
  EXPECT_EQ(db.NodeMap<md::Instrument>().at("Y")->prev_snapshot, db.NodeMap<md::Instrument>().at("Y")->snapshot);
}

// The keys include the empty string, lengths 7 to 9 and 16 to 17, embedded zero bytes, bytes of
// 0x80 and above, and numeric suffixes that order as text. KeyLess must give the same answer as
// std::string's operator< for every pair of them.
TEST(KeyOrder, InlineComparisonOrdersAsStringsDo) {
  const std::vector<std::string> keys = {
      "", "a", "ab", "abcdefg", "abcdefgh", std::string("abcdefgh\0", 9), "abcdefghi", "abcdefgi", "abcdefghabcdefgh",
      "abcdefghabcdefgi", "abcdefghabcdefgh1", "u|1", "u|10", "u|100", "u|2", "u|9", "u|99-1", "u|99-10",
      std::string("x\0y", 3), std::string("x\0z", 3), "x\x7f", "x\x80", "x\xff", "\xe5\x90\x88\xe7\xba\xa6",
      "SHFE.cu2201", "SHFE.cu2201C70000", "SHFE.cu2202", "DCE.m2201"};
  const KeyLess less;
  for (const auto& a : keys) {
    for (const auto& b : keys) EXPECT_EQ(less(a, b), a < b) << '"' << a << "\" < \"" << b << '"';
  }
}

// ReplaceRecord outside a cycle leaves the snapshot empty, and the next PublishChanged publishes
// it.
TEST(Publish, ReplacementBetweenCyclesIsPublishedByTheNextUpdate) {
  NodeDb db;
  auto node = db.ReplaceRecord(MakeOrder("A1", "1"));
  EXPECT_FALSE(node->snapshot);
  db.readers[0]->PublishChanged();
  EXPECT_EQ(node->snapshot, node->latest);
}

// The appended action is still pending. ReplaceRecord applies it for reader 0 before its own
// action, so the replacement ends as latest and the reader stands at the tail.
TEST(ReplaceRecord, CatchesUpWithActionsNotYetApplied) {
  NodeDb db;
  db.Append(MakeOrder("A1", "1", 1));
  auto replaced = MakeOrder("A1", "1", 2);
  auto node = db.ReplaceRecord(replaced);
  EXPECT_EQ(node->latest, replaced);
  EXPECT_EQ(db.readers[0]->last_action, db.tail);
  EXPECT_THROW(db.ReplaceRecord(std::shared_ptr<future::Order>()), std::invalid_argument);
}

// When a callback throws, ReplaceRecord passes the exception on. By then the node already holds
// the new record and the reader stands at the tail, so later replacements carry on as normal.
TEST(ReplaceRecord, CallbackExceptionLeavesTheStoreConsistent) {
  NodeDb db;
  auto view = db.CreateView<future::Order>(nullptr, nullptr);
  bool fail = false;
  view->AddUpdateCallback("boom", [&](std::shared_ptr<ContentNode<future::Order>>) {
    if (fail) throw std::runtime_error("boom");
  });
  auto old = MakeOrder("A1", "1");
  db.ReplaceRecord(old);
  EXPECT_EQ(view->records().size(), 1u);
  fail = true;
  auto next = MakeOrder("A1", "1", 2);
  EXPECT_THROW(db.ReplaceRecord(next), std::runtime_error);
  auto node = db.NodeMap<future::Order>().at("A1|1");
  EXPECT_EQ(node->latest, next);
  EXPECT_EQ(db.readers[0]->last_action, db.tail);
  fail = false;
  db.ReplaceRecord(MakeOrder("A1", "2"));  // the store goes on
  EXPECT_EQ(view->records().size(), 2u);
}

}  // namespace
}  // namespace ostrel
