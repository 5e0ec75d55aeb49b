/*
 * Tests the record types: their key strings, their default field values, how copies share node
 * links, how ContentNode tracks prev, and the merge rules that fold several records into one
 * accumulator. The key test runs a table of cases. The merge tests start from a default-built
 * accumulator and merge one or two records in order. So each merge result depends both on the
 * merge rule and on the accumulator's defaults.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "record_store/merge.h"
#include "record_store/record_types.h"

namespace ostrel {
namespace {

// Keys join _user_key and the identifying fields with "|". Futures positions add unit_id and a
// symbol made of exchange and instrument joined by ".", e.g. unit 3, SHFE, cu2201 gives
// "A1|3|SHFE.cu2201". Zero and negative unit ids are printed as numbers, with the sign kept. The
// futures account key has a "0" middle field even though the test never sets a unit on it.
TEST(RecordKeys, EveryKeyFormat) {
  future::Order order;
  order._user_key = "A1";
  order.order_id = "17";
  future::Position pos;
  pos._user_key = "A1";
  pos.unit_id = 3;
  pos.exchange_id = "SHFE";
  pos.instrument_id = "cu2201";
  future::Position pos0 = pos;
  pos0.unit_id = 0;
  future::Position neg = pos;
  neg.unit_id = -1;
  future::Account acc;
  acc._user_key = "A1";
  acc.currency = "CNY";
  security::Order sorder;
  sorder._user_key = "A1";
  sorder.order_id = "9";
  md::Instrument ins;
  ins.symbol = "SHFE.cu2201";
  future::Rate rate;
  rate._user_key = "A1";
  rate.instrument_id = "cu2201";
  future::LoginContent login;
  login._user_key = "A1";
  future::Trade trade;
  trade._user_key = "A1";
  trade.exchange_trade_id = "T7";
  security::Account sacc;
  sacc._user_key = "A1";
  sacc.currency = "CNY";
  security::Position spos;
  spos._user_key = "A1";
  spos.exchange_id = "SSE";
  spos.instrument_id = "600000";

  // Each key is computed once, when the table is built, and is then compared as a plain string.
  const struct {
    std::string key;
    std::string expected;
  } cases[] = {
      {order.GetKey(), "A1|17"},
      {pos.GetKey(), "A1|3|SHFE.cu2201"},
      {pos0.GetKey(), "A1|0|SHFE.cu2201"},
      {neg.GetKey(), "A1|-1|SHFE.cu2201"},
      {future::PositionBase::MakeKey("A1", 0, "ALL"), "A1|0|ALL"},
      {acc.GetKey(), "A1|0|CNY"},
      {sorder.GetKey(), "A1|9"},
      {ins.GetKey(), "SHFE.cu2201"},
      {rate.GetKey(), "A1|cu2201"},
      {login.GetKey(), "A1"},
      {trade.GetKey(), "A1|T7"},
      {sacc.GetKey(), "A1|CNY"},
      {spos.GetKey(), "A1|SSE.600000"},
      {pos.symbol(), "SHFE.cu2201"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.key, c.expected);
}

// Every default is pinned to an exact value, so any change to a constructor default must be
// matched here. trade_price alone starts as NaN, while limit_price and the volumes start at zero.
TEST(RecordDefaults, FuturesOrderPositionAccount) {
  future::Order o;
  EXPECT_EQ(o.direction, 2);
  EXPECT_EQ(o.offset, 6);
  EXPECT_EQ(o.price_type, 4);
  EXPECT_EQ(o.volume_condition, 3);
  EXPECT_EQ(o.time_condition, 7);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.aux_enum, 7);
  EXPECT_TRUE(std::isnan(o.trade_price));
  EXPECT_EQ(o.limit_price, 0.0);
  EXPECT_EQ(o.volume_orign, 0);
  EXPECT_TRUE(o.trades.empty());
  EXPECT_FALSE(o.instrument_node.node);

  future::Position p;
  EXPECT_TRUE(std::isnan(p.last_price));
  EXPECT_EQ(p.unit_id, 0);
  // The four sub-position blocks are checked as parallel arrays: the long blocks have side 0 and
  // the short ones side 1; the _a blocks have sub_kind 0 and the _b blocks sub_kind 2.
  const future::SubPosition* blocks[] = {&p.long_a, &p.long_b, &p.short_a, &p.short_b};
  const int sides[] = {0, 0, 1, 1};
  const int kinds[] = {0, 2, 0, 2};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(blocks[i]->side, sides[i]);
    EXPECT_EQ(blocks[i]->sub_kind, kinds[i]);
    EXPECT_EQ(blocks[i]->volume_today, 0);
    EXPECT_EQ(blocks[i]->open_price, 0.0);
  }

  future::Account a;
  EXPECT_EQ(a.balance, 0.0);
  EXPECT_EQ(a.risk_ratio, 0.0);
  EXPECT_EQ(a.aux_amounts[20], 0.0);

  future::Trade t;
  EXPECT_EQ(t.direction, 2);
  EXPECT_EQ(t.offset, 6);
}

TEST(RecordDefaults, SecuritiesOrderReadsAliveUntilSet) {
  security::Order o;
  EXPECT_EQ(o.direction, 2);
  EXPECT_EQ(o.price_type, 2);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.limit_price, 0.0);
  EXPECT_TRUE(o.trades.empty());
}

// A copied Order points at the same instrument node as the original, and its trades map comes with
// the same entry.
TEST(RecordCopy, LinksShareTheirTarget) {
  auto node = std::make_shared<ContentNode<md::Instrument>>();
  future::Order o;
  o.instrument_node = {"SHFE.cu2201", node};
  o.trades.insert({"A1|T1", nullptr});
  future::Order copy = o;
  EXPECT_EQ(copy.instrument_node.node, node);
  EXPECT_EQ(copy.trades.size(), 1u);
}

// UpdatePrev(nullptr) leaves prev empty. Passing latest makes prev equal latest, and snapshot and
// reserved stay unset.
TEST(ContentNode, UpdatePrev) {
  ContentNode<future::Account> n;
  auto rec = std::make_shared<const future::Account>();
  n.latest = rec;
  n.UpdatePrev(nullptr);
  EXPECT_FALSE(n.prev);
  n.UpdatePrev(n.latest);
  EXPECT_EQ(n.prev, n.latest);
  EXPECT_FALSE(n.snapshot);
  EXPECT_FALSE(n.reserved);
}

// An empty target takes the source. Equal texts are kept. Differing texts, or an empty source
// against a non-empty target, become the third argument. Once the target is the marker "-", it
// stays "-".
TEST(TextMerge, ThreeArguments) {
  const struct {
    std::string target, source, expected;
  } cases[] = {
      {"", "x", "x"}, {"x", "x", "x"}, {"x", "y", "-"}, {"-", "y", "-"}, {"x", "", "-"},
  };
  for (const auto& c : cases) {
    std::string t = c.target;
    NodeDbMerge<std::string>(t, c.source, "-");
    EXPECT_EQ(t, c.expected) << c.target << " + " << c.source;
  }
}

// The two-argument form gives "-" on a mismatch, and an empty target still takes the source.
TEST(TextMerge, TwoArguments) {
  std::string t = "x";
  NodeDbMerge(t, std::string("y"));
  EXPECT_EQ(t, "-");
  std::string e;
  NodeDbMerge(e, std::string("y"));
  EXPECT_EQ(e, "y");
}

// Direction, offset, price_type and limit_price are fixed, so two orders built here agree on those
// fields and only status, volumes and trade price vary between them.
future::Order MakeOrder(int status, int orign, int left, double price) {
  future::Order o;
  o.status = status;
  o.volume_orign = orign;
  o.volume_left = left;
  o.trade_price = price;
  o.direction = 0;
  o.offset = 0;
  o.price_type = 0;
  o.limit_price = 9.5;
  return o;
}

// Merging into a default accumulator takes the record's values, even where they differ from the
// defaults: direction becomes 0, not a mismatch. An order whose volume_left equals volume_orign (5
// of 5) has no fill, so a NaN trade price stays NaN.
TEST(OrderMerge, IntoDefaultAccumulator) {
  future::Order acc;
  const auto filled = MakeOrder(1, 5, 2, 10.0);
  NodeDbMerger<future::Order>::Merge(&acc, &filled);
  EXPECT_EQ(acc.status, 1);
  EXPECT_EQ(acc.direction, 0);
  EXPECT_EQ(acc.limit_price, 9.5);
  EXPECT_EQ(acc.volume_orign, 5);
  EXPECT_EQ(acc.volume_left, 2);
  EXPECT_EQ(acc.trade_price, 10.0);

  future::Order acc2;
  const auto unfilled = MakeOrder(1, 5, 5, std::nan(""));
  NodeDbMerger<future::Order>::Merge(&acc2, &unfilled);
  EXPECT_TRUE(std::isnan(acc2.trade_price));
}

// Status 1 wins over 2 in either order. The result is 2 only when both orders are 2.
TEST(OrderMerge, StatusIsAliveWhileAnyMemberIs) {
  const struct {
    int first, second, expected;
  } cases[] = {{2, 1, 1}, {1, 2, 1}, {2, 2, 2}, {1, 1, 1}};
  for (const auto& c : cases) {
    future::Order acc;
    const auto a = MakeOrder(c.first, 1, 1, std::nan(""));
    const auto b = MakeOrder(c.second, 1, 1, std::nan(""));
    NodeDbMerger<future::Order>::Merge(&acc, &a);
    NodeDbMerger<future::Order>::Merge(&acc, &b);
    EXPECT_EQ(acc.status, c.expected) << c.first << "," << c.second;
  }
}

// Filled volume is volume_orign minus volume_left: 5 at 10.0 and 3 at 12.0. The weighted price is
// (5*10 + 3*12) / 8 = 86 / 8 = 10.75, and volume_orign is summed to 8.
TEST(OrderMerge, VolumeWeightedTradePrice) {
  future::Order acc;
  const auto a = MakeOrder(2, 5, 0, 10.0);
  const auto b = MakeOrder(2, 3, 0, 12.0);
  NodeDbMerger<future::Order>::Merge(&acc, &a);
  NodeDbMerger<future::Order>::Merge(&acc, &b);
  EXPECT_DOUBLE_EQ(acc.trade_price, 10.75);
  EXPECT_EQ(acc.volume_orign, 8);
}

// order_id keeps the first record's value. The differing exchange_id becomes "-", and the
// identical instrument key is kept.
TEST(OrderMerge, TextsAndOrderId) {
  future::Order acc;
  auto a = MakeOrder(1, 1, 1, 0);
  a.order_id = "o1";
  a.exchange_id = "SHFE";
  a.instrument_node.key = "SHFE.cu2201";
  auto b = a;
  b.order_id = "o2";
  b.exchange_id = "DCE";
  NodeDbMerger<future::Order>::Merge(&acc, &a);
  NodeDbMerger<future::Order>::Merge(&acc, &b);
  EXPECT_EQ(acc.order_id, "o1");
  EXPECT_EQ(acc.exchange_id, "-");
  EXPECT_EQ(acc.instrument_node.key, "SHFE.cu2201");
}

// open_price and position_price are weighted by volume_today: (2*100 + 2*110) / 4 = 105. A source
// open price of NaN or 0 is ignored, so the target keeps 100. Merging two zero-volume blocks
// leaves an open price of 0, even though the target held 5.
TEST(SubPositionMerge, OpenPriceWeighting) {
  auto block = [](int today, double open) {
    future::SubPosition s;
    s.volume_today = today;
    s.open_price = open;
    s.position_price = open;
    return s;
  };
  future::SubPosition acc;
  auto a = block(2, 100.0), b = block(2, 110.0);
  NodeDbMerger<future::SubPosition>::Merge(&acc, &a);
  NodeDbMerger<future::SubPosition>::Merge(&acc, &b);
  EXPECT_DOUBLE_EQ(acc.open_price, 105.0);
  EXPECT_DOUBLE_EQ(acc.position_price, 105.0);
  EXPECT_EQ(acc.volume_today, 4);

  for (double odd : {std::nan(""), 0.0}) {
    future::SubPosition t = block(2, 100.0);
    auto s = block(2, odd);
    NodeDbMerger<future::SubPosition>::Merge(&t, &s);
    EXPECT_DOUBLE_EQ(t.open_price, 100.0);
  }
  future::SubPosition e1, e2;
  e1.open_price = 5.0;
  NodeDbMerger<future::SubPosition>::Merge(&e1, &e2);
  EXPECT_EQ(e1.open_price, 0.0);
}

}  // namespace
}  // namespace ostrel
