/*
 * Tests for NodeDbAdvanceView, a merged view added to reader 0 of a NodeDb that groups records by
 * a key function and keeps one summed record per group. Records reach it through ReplaceRecord, or
 * through AppendDelete followed by ApplyPending. The view then updates three maps keyed by group:
 * members, merged and changed. Without a key function, each record forms its own group under its
 * store key, and that group is the store's own node. Other tests call MergeContent and
 * ResetContent directly, and check that a view nobody holds any more is dropped at the next
 * ClearViewChanges.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "record_store/node_db.h"

namespace ostrel {
namespace {

// Filters and key functions take the record as a pointer to const, so Ptr spells that type.
template <typename T>
using Ptr = std::shared_ptr<const T>;

// The exchange is always "SHFE", which the exchange-keyed test relies on. The store key is user
// and order id joined by '|', so user "A1" with id "1" is found as "A1|1".
std::shared_ptr<future::Order> Order(const std::string& user, const std::string& id, int status, int orign,
                                     int left, double price) {
  auto o = std::make_shared<future::Order>();
  o->_user_key = user;
  o->order_id = id;
  o->status = status;
  o->volume_orign = orign;
  o->volume_left = left;
  o->trade_price = price;
  o->exchange_id = "SHFE";
  return o;
}

// Only the long_a block is filled, and its margin is 10 per lot, so two lots carry 20. The store
// key is user, unit and symbol, as "A1|1|SHFE.cu2201" in the delete below.
std::shared_ptr<future::Position> Position(const std::string& user, int unit, int long_today, double open) {
  auto p = std::make_shared<future::Position>();
  p->_user_key = user;
  p->unit_id = unit;
  p->exchange_id = "SHFE";
  p->instrument_id = "cu2201";
  p->last_price = 100.0;
  p->long_a.volume_today = long_today;
  p->long_a.open_price = open;
  p->long_a.position_price = open;
  p->long_a.margin = 10.0 * long_today;
  return p;
}

// available is balance minus margin, so (1000, 100) gives 900. aux_amounts[20] is 1.0 on every
// account, so a group of two sums to 2.0.
std::shared_ptr<future::Account> Account(const std::string& user, int unit, double balance, double margin,
                                         double equity) {
  auto a = std::make_shared<future::Account>();
  a->_user_key = user;
  a->unit_id = unit;
  a->currency = "CNY";
  a->balance = balance;
  a->margin = margin;
  a->client_equity = equity;
  a->available = balance - margin;
  a->aux_amounts[20] = 1.0;
  return a;
}

// Merged views registered in reader 0 as the core would, fed through ReplaceRecord.
struct MergedFixture : ::testing::Test {
  NodeDb db;

  // Only the returned pointer keeps the view alive, because the reader drops views whose last
  // owner is gone (see GoneMergedViewIsDropped).
  template <typename T>
  std::shared_ptr<NodeDbAdvanceView<T>> Register(typename NodeDbAdvanceView<T>::Filter filter,
                                                 typename NodeDbAdvanceView<T>::KeyFn key_fn) {
    auto view = std::make_shared<NodeDbAdvanceView<T>>(std::move(filter), std::move(key_fn));
    db.readers[0]->AddAdvanceView(view);
    return view;
  }
};

// Groups orders by the user key alone, so every order of one user merges into one record.
auto ByUser = [](Ptr<future::Order> o) { return o->_user_key; };

TEST_F(MergedFixture, WithoutKeyFunctionEveryRecordIsItsOwnGroup) {
  auto view = Register<future::Order>(nullptr, nullptr);
  auto record = Order("A1", "1", 1, 5, 5, NAN);
  auto node = db.ReplaceRecord(record);
  ASSERT_EQ(view->merged.size(), 1u);
  EXPECT_EQ(view->merged.at("A1|1"), node);  // the store's own node, no copy
  EXPECT_EQ(view->merged.at("A1|1")->latest, record);
  // The node listed in changed is that same store node.
  EXPECT_EQ(view->changed.at("A1|1"), node);
}

TEST_F(MergedFixture, OrdersOfAGroupAreSummed) {
  auto view = Register<future::Order>(nullptr, ByUser);
  db.ReplaceRecord(Order("A1", "1", 2, 5, 0, 10.0));
  db.ReplaceRecord(Order("A1", "2", 1, 3, 0, 12.0));
  db.ReplaceRecord(Order("A2", "1", 2, 1, 0, 99.0));
  auto merged = view->merged.at("A1")->latest;
  EXPECT_EQ(merged->status, 1);  // ALIVE while any member is
  EXPECT_EQ(merged->volume_orign, 8);
  EXPECT_EQ(merged->volume_left, 0);
  // The price is weighted by traded volume (orign minus left): (5 * 10.0 + 3 * 12.0) / 8 = 86 / 8
  // = 10.75.
  EXPECT_DOUBLE_EQ(merged->trade_price, 10.75);
  EXPECT_EQ(merged->exchange_id, "SHFE");
  // Once the update is done, prev has caught up with latest.
  EXPECT_EQ(view->merged.at("A1")->prev, merged);
  EXPECT_EQ(view->members.at("A1").size(), 2u);
  EXPECT_EQ(view->changed.count("A1"), 1u);
  EXPECT_EQ(view->changed.count("A2"), 1u);
  // The group's node is not a store node.
  EXPECT_EQ(db.NodeMap<future::Order>().count("A1"), 0u);
}

// The filter keeps only status 1. Once order 1 turns to status 2 it leaves the A1 group, and the
// group is rebuilt from order 2 alone, giving volume 3.
TEST_F(MergedFixture, MemberLeavingTheFilterIsRemovedFromItsGroup) {
  auto view = Register<future::Order>([](Ptr<future::Order> o) { return o->status == 1; }, ByUser);
  db.ReplaceRecord(Order("A1", "1", 1, 5, 5, NAN));
  db.ReplaceRecord(Order("A1", "2", 1, 3, 3, NAN));
  // Clearing here makes sure the check below sees only the change made by the next ReplaceRecord.
  view->changed.clear();
  db.ReplaceRecord(Order("A1", "1", 2, 5, 5, NAN));
  EXPECT_EQ(view->members.at("A1").size(), 1u);
  EXPECT_EQ(view->merged.at("A1")->latest->volume_orign, 3);
  EXPECT_EQ(view->changed.count("A1"), 1u);
}

// Groups are keyed by exchange. Moving order 1 from SHFE to DCE takes its 5 lots out of SHFE (5 +
// 3 becomes 3) and starts a DCE group of 5. Both groups land in changed.
TEST_F(MergedFixture, MemberMovedByItsKeyRebuildsBothGroups) {
  auto view = Register<future::Order>(nullptr, [](Ptr<future::Order> o) { return o->exchange_id; });
  db.ReplaceRecord(Order("A1", "1", 1, 5, 5, NAN));
  db.ReplaceRecord(Order("A1", "2", 1, 3, 3, NAN));
  view->changed.clear();
  auto moved = Order("A1", "1", 1, 5, 5, NAN);
  moved->exchange_id = "DCE";
  db.ReplaceRecord(moved);
  EXPECT_EQ(view->merged.at("SHFE")->latest->volume_orign, 3);
  EXPECT_EQ(view->merged.at("DCE")->latest->volume_orign, 5);
  EXPECT_EQ(view->changed.count("SHFE"), 1u);
  EXPECT_EQ(view->changed.count("DCE"), 1u);
}

// After its only member is deleted, the group stays in merged with no members, and its record is
// reset: last_price is NaN and the volumes are 0.
TEST_F(MergedFixture, DeletingTheLastMemberLeavesAResetRecord) {
  auto view = Register<future::Position>(nullptr, [](Ptr<future::Position> p) { return p->symbol(); });
  db.ReplaceRecord(Position("A1", 1, 2, 100.0));
  db.AppendDelete<future::Position>("A1|1|SHFE.cu2201");
  // AppendDelete only queues the deletion, and the view sees it when ApplyPending runs.
  db.ApplyPending();
  auto group = view->merged.at("SHFE.cu2201");
  EXPECT_TRUE(view->members.at("SHFE.cu2201").empty());
  EXPECT_TRUE(std::isnan(group->latest->last_price));
  EXPECT_EQ(group->latest->long_a.volume_today, 0);
  EXPECT_EQ(view->changed.at("SHFE.cu2201"), group);
}

// An own group is erased from merged outright, and no entry is added to changed.
TEST_F(MergedFixture, DeletingAnOwnGroupErasesItWithoutAChange) {
  auto view = Register<future::Order>(nullptr, nullptr);
  db.ReplaceRecord(Order("A1", "1", 1, 5, 5, NAN));
  view->changed.clear();
  db.AppendDelete<future::Order>("A1|1");
  db.ApplyPending();
  EXPECT_TRUE(view->merged.empty());
  EXPECT_TRUE(view->changed.empty());
}

// Units 1 and 2 sum to 2 + 2 = 4 lots and a margin of 20 + 20 = 40. The open price is
// volume-weighted: (2 * 100 + 2 * 110) / 4 = 105. Fields that are not merged keep the
// accumulator's reset value.
TEST_F(MergedFixture, PositionsSumTheirBlocks) {
  auto view = Register<future::Position>(nullptr, [](Ptr<future::Position> p) { return p->symbol(); });
  db.ReplaceRecord(Position("A1", 1, 2, 100.0));
  db.ReplaceRecord(Position("A1", 2, 2, 110.0));
  auto merged = view->merged.at("SHFE.cu2201")->latest;
  EXPECT_EQ(merged->long_a.volume_today, 4);
  EXPECT_DOUBLE_EQ(merged->long_a.open_price, 105.0);
  EXPECT_DOUBLE_EQ(merged->long_a.margin, 40.0);
  EXPECT_EQ(merged->short_a.side, 1);  // kept from the accumulator
  EXPECT_EQ(merged->_user_key, "A1");
  EXPECT_EQ(merged->exchange_id, "SHFE");
  EXPECT_TRUE(std::isnan(merged->last_price));  // not merged: the reset value stays
  EXPECT_EQ(merged->unit_id, 0);
}

// Ratios are worked out from the summed fields. Margin is 100 + 300 = 400 and equity is 1000 +
// 1000 = 2000, so risk_ratio is 400 / 2000, and aux_ratio is 400 over the summed balance of 4000.
TEST_F(MergedFixture, AccountsSumAndRatiosFollowTheSums) {
  auto view = Register<future::Account>(nullptr, [](Ptr<future::Account> a) { return a->_user_key; });
  db.ReplaceRecord(Account("A1", 1, 1000.0, 100.0, 1000.0));
  db.ReplaceRecord(Account("A1", 2, 3000.0, 300.0, 1000.0));
  auto merged = view->merged.at("A1")->latest;
  EXPECT_DOUBLE_EQ(merged->balance, 4000.0);
  EXPECT_DOUBLE_EQ(merged->available, 3600.0);
  EXPECT_DOUBLE_EQ(merged->risk_ratio, 400.0 / 2000.0);
  EXPECT_DOUBLE_EQ(merged->aux_ratio, 400.0 / 4000.0);
  EXPECT_DOUBLE_EQ(merged->aux_amounts[20], 2.0);
  EXPECT_EQ(merged->currency, "CNY");

  // Summed equity 0.0 keeps the accumulator's ratio.
  auto zero = Register<future::Account>(nullptr, [](Ptr<future::Account> a) { return a->_user_key; });
  // Equity 0.0 would mean a division by zero, so risk_ratio keeps the accumulator's 0.0.
  db.ReplaceRecord(Account("A2", 1, 0.0, 50.0, 0.0));
  EXPECT_EQ(zero->merged.at("A2")->latest->risk_ratio, 0.0);
}

// A securities order group holds a default-built order whose fields are not summed from members.
// Its direction stays 2 and its volume stays 0, whatever the member holds.
TEST_F(MergedFixture, SecuritiesOrderGroupsHoldTheDefaultOrder) {
  auto view = Register<security::Order>(nullptr, [](Ptr<security::Order> o) { return o->_user_key; });
  auto o = std::make_shared<security::Order>();
  o->_user_key = "S1";
  o->order_id = "1";
  o->direction = 0;
  o->volume_orign = 100;
  db.ReplaceRecord(o);
  auto merged = view->merged.at("S1")->latest;
  EXPECT_EQ(merged->direction, 2);
  EXPECT_EQ(merged->volume_orign, 0);
}

// With no store involved, MergeContent returns the group's node, creating it on first use and
// returning the same node for the same key.
TEST(MergedView, MergeContentAndResetContentDirectly) {
  NodeDbAdvanceView<future::Order> view(nullptr, ByUser);
  auto node = view.MergeContent(Order("A1", "1", 1, 5, 2, 10.0));
  EXPECT_EQ(view.merged.at("A1"), node);
  auto same = view.MergeContent(Order("A1", "2", 2, 3, 0, 12.0));
  EXPECT_EQ(same, node);
  EXPECT_EQ(node->latest->volume_orign, 8);
  // Traded volumes are 5 - 2 = 3 and 3 - 0 = 3, so each price gets equal weight.
  EXPECT_DOUBLE_EQ(node->latest->trade_price, (3 * 10.0 + 3 * 12.0) / 6.0);
  view.ResetContent("A1");
  EXPECT_EQ(node->latest->volume_orign, 0);
  view.ResetContent("absent");  // nothing happens
  EXPECT_EQ(view.merged.count("absent"), 0u);

  // A default-built view has no key function, so MergeContent calls an empty std::function and
  // throws.
  NodeDbAdvanceView<future::Order> no_key;
  EXPECT_THROW(no_key.MergeContent(Order("A1", "1", 1, 1, 1, NAN)), std::bad_function_call);
}

// The view's only shared owner leaves scope at the end of the block. An update of another type,
// followed by ClearViewChanges, removes the reader's entry for it.
TEST(MergedView, GoneMergedViewIsDropped) {
  NodeDb db;
  {
    auto view = std::make_shared<NodeDbAdvanceView<future::Account>>();
    db.readers[0]->AddAdvanceView(view);
  }
  db.ReplaceRecord(Order("A1", "1", 1, 1, 1, NAN));
  db.readers[0]->ClearViewChanges();
  EXPECT_TRUE(db.readers[0]->AdvanceViewsOf<future::Account>().empty());
}

}  // namespace
}  // namespace ostrel
