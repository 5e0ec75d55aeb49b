// Tick tables against a hand-built tick series: the window after short series, jumps and late
// ticks, and the columns each tick fills.
#include <gtest/gtest.h>

#include "api/tick_wrapper.h"

namespace {

using ostrel::LeafNode;
using ostrel::md::KlineSeriesInfo;
using ostrel::md::SeriesNode;
using ostrel::md::TickData;

// Tick `id` with last_price 1000 + id and everything else derived from the id.
void PutTick(SeriesNode& node, int id, double price_offset = 0) {
  TickData t;
  t.datetime = 1700000000000000000LL + id * 500000000LL;
  t.trading_day = 20240612;
  t.last_price = 1000 + id + price_offset;
  t.average = 999.5;
  t.highest = 1100;
  t.lowest = 900;
  t.ask_price1 = t.last_price + 1;
  t.ask_price5 = t.last_price + 5;
  t.bid_price1 = t.last_price - 1;
  t.bid_price5 = t.last_price - 5;
  t.ask_volume1 = 11;
  t.ask_volume5 = 15;
  t.bid_volume1 = 21;
  t.bid_volume5 = 25;
  t.volume = 5000000000LL + id;
  t.amount = 1e12;
  t.open_interest = 3000000000LL;
  auto leaf = std::make_shared<LeafNode<TickData>>();
  leaf->record = std::make_shared<const TickData>(t);
  node.tick_data->entries[id] = leaf;
  auto info = std::make_shared<KlineSeriesInfo>();
  info->last_id = std::max(id, ostrel::md::SeriesLastId(node));
  node.series_info->record = info;
}

double At(const TickWrapper& t, int row, const std::string& column) {
  const auto& names = TickWrapper::ColumnNames();
  const size_t c = static_cast<size_t>(std::find(names.begin(), names.end(), column) - names.begin());
  EXPECT_LT(c, names.size()) << column;
  return t.data[static_cast<size_t>(row) * TickWrapper::kColumnCount + c];
}

TEST(TickTable, ColumnNamesInTableOrder) {
  const auto& n = TickWrapper::ColumnNames();
  ASSERT_EQ(n.size(), 30u);
  const std::vector<std::string> head = {"id", "datetime", "trading_day", "last_price", "average", "highest",
                                         "lowest", "ask_price1", "ask_volume1", "ask_price2"};
  EXPECT_EQ(std::vector<std::string>(n.begin(), n.begin() + 10), head);
  EXPECT_EQ(n[16], "ask_volume5");
  EXPECT_EQ(n[17], "bid_price1");
  EXPECT_EQ(n[26], "bid_volume5");
  EXPECT_EQ(std::vector<std::string>(n.begin() + 27, n.end()), (std::vector<std::string>{"volume", "amount", "open_interest"}));
}

TEST(TickTable, WindowFollowsTheNewestId) {
  auto node = std::make_shared<SeriesNode>();
  for (int id = 0; id < 50; ++id) PutTick(*node, id);
  TickWrapper t(200);
  ASSERT_EQ(t.data.size(), 6000u);
  t.RefreshFromSeries();  // no series attached: nothing
  EXPECT_EQ(t.last_id, -1);
  t.series = node;
  t.RefreshFromSeries();
  EXPECT_EQ(t.last_id, 49);
  // Rows 0-149 hold ids -150 ... -1 and zeros; rows 150-199 the ticks.
  EXPECT_EQ(At(t, 0, "id"), -150);
  EXPECT_EQ(At(t, 149, "id"), -1);
  EXPECT_EQ(At(t, 149, "last_price"), 0.0);
  EXPECT_EQ(At(t, 150, "last_price"), 1000);
  EXPECT_EQ(At(t, 199, "id"), 49);
  EXPECT_EQ(At(t, 199, "datetime"), 1700000000000000000.0 + 49 * 500000000.0);
  EXPECT_EQ(At(t, 199, "trading_day"), 20240612);
  EXPECT_EQ(At(t, 199, "ask_price1"), 1050);
  EXPECT_EQ(At(t, 199, "bid_price5"), 1044);
  EXPECT_EQ(At(t, 199, "ask_volume5"), 15);
  EXPECT_EQ(At(t, 199, "bid_volume1"), 21);
  EXPECT_EQ(At(t, 199, "volume"), 5000000049.0);
  EXPECT_EQ(At(t, 199, "open_interest"), 3000000000.0);

  // A late change to a tick already shown never reaches the table; a step of k moves the rows.
  PutTick(*node, 49, 0.5);
  t.RefreshFromSeries();
  EXPECT_EQ(At(t, 199, "last_price"), 1049);
  for (int id = 50; id < 53; ++id) PutTick(*node, id);
  t.RefreshFromSeries();
  EXPECT_EQ(At(t, 196, "id"), 49);
  EXPECT_EQ(At(t, 196, "last_price"), 1049) << "moved with its row, not read again";
  EXPECT_EQ(At(t, 199, "last_price"), 1052);
  EXPECT_EQ(At(t, 147, "last_price"), 1000);
  // An id missing from the series gives zeros with its id; a jump past the window rewrites it.
  PutTick(*node, 60);
  node->tick_data->entries.erase(58);
  t.RefreshFromSeries();
  EXPECT_EQ(At(t, 197, "id"), 58);
  EXPECT_EQ(At(t, 197, "last_price"), 0.0);
  for (int id = 61; id < 400; ++id) PutTick(*node, id);
  t.Refresh(399);
  EXPECT_EQ(At(t, 0, "id"), 200);
  EXPECT_EQ(At(t, 0, "last_price"), 1200);
  // An older or equal newest id changes nothing.
  t.Refresh(10);
  EXPECT_EQ(t.last_id, 399);
  EXPECT_EQ(At(t, 199, "id"), 399);
}

TEST(TickTable, TicksFromExtraEntriesAndEmptyLeaves) {
  auto node = std::make_shared<SeriesNode>();
  PutTick(*node, 3);
  node->tick_data->extra_entries[2] = node->tick_data->entries[3];
  node->tick_data->entries[1] = std::make_shared<LeafNode<TickData>>();  // neither record
  TickWrapper t(3);
  t.series = node;
  t.RefreshFromSeries();
  EXPECT_EQ(At(t, 0, "id"), 1);
  EXPECT_EQ(At(t, 0, "last_price"), 0.0);
  EXPECT_EQ(At(t, 1, "last_price"), 1003) << "extra_entries when entries lacks the id";
  EXPECT_EQ(At(t, 2, "last_price"), 1003);
  // A series without info or ticks leaves the table as it is.
  TickWrapper bare(2);
  bare.series = std::make_shared<SeriesNode>();
  bare.series->series_info = nullptr;
  bare.RefreshFromSeries();
  EXPECT_EQ(bare.last_id, -1);
}

}  // namespace
