// The venue's view of the contracts' records: the newest version, and the node it remembers.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "record_store/node_db.h"
#include "trading/quote_book.h"

namespace ostrel {
namespace trading {
namespace {

std::shared_ptr<md::Instrument> Quote(const std::string& symbol, double last) {
  auto q = std::make_shared<md::Instrument>();
  q->symbol = symbol;
  q->last_price = last;
  return q;
}

TEST(QuoteBook, FollowsAContractDeletedAndListedAgain) {
  NodeDb db;
  QuoteBook book(db);
  db.Append(Quote("SHFE.cu2401", 1));
  db.Append(Quote("SHFE.cu2402", 2));
  db.ApplyPending();
  auto first = book.StoredNode("SHFE.cu2401");
  ASSERT_TRUE(first);
  EXPECT_EQ(book.Find("SHFE.cu2401")->last_price, 1);
  EXPECT_EQ(book.Find("SHFE.cu2402")->last_price, 2);  // another symbol after the remembered one
  EXPECT_EQ(book.StoredNode("SHFE.cu2401"), first);

  db.AppendDelete<md::Instrument>("SHFE.cu2401");
  db.ApplyPending();
  EXPECT_FALSE(book.StoredNode("SHFE.cu2401"));
  EXPECT_FALSE(book.Find("SHFE.cu2401"));

  db.Append(Quote("SHFE.cu2401", 3));
  db.ApplyPending();
  auto again = book.StoredNode("SHFE.cu2401");
  ASSERT_TRUE(again);
  EXPECT_NE(again, first);
  EXPECT_EQ(again, db.NodeMap<md::Instrument>().at("SHFE.cu2401"));
  EXPECT_EQ(book.Find("SHFE.cu2401")->last_price, 3);
  EXPECT_FALSE(book.StoredNode("SHFE.cu2499"));
}

TEST(QuoteBook, AVersionAppendedInTheCycleIsNewerThanTheStoresOwn) {
  NodeDb db;
  QuoteBook book(db);
  db.Append(Quote("SHFE.cu2401", 1));
  db.ApplyPending();
  EXPECT_EQ(book.Find("SHFE.cu2401")->last_price, 1);
  book.BeginUpdate();
  db.Append(Quote("SHFE.cu2401", 2));
  book.Refresh();
  EXPECT_EQ(book.Find("SHFE.cu2401")->last_price, 2);
  EXPECT_EQ(book.StoredNode("SHFE.cu2401")->latest->last_price, 1);  // not applied yet
}

TEST(QuoteBook, VersionsAppliedBetweenTwoRefreshesOfACycleAreFoundInTheStore) {
  // A replacement applies what is pending mid-cycle: the actions scanned last are no longer
  // pending, and their versions now live in the store's nodes.
  NodeDb db;
  QuoteBook book(db);
  book.BeginUpdate();
  db.Append(Quote("SHFE.cu2401", 1));
  book.Refresh();
  db.Append(Quote("SHFE.cu2401", 2));
  db.Append(Quote("SHFE.cu2402", 5));
  db.ApplyPending();
  db.Append(Quote("SHFE.cu2403", 7));
  book.Refresh();
  ASSERT_TRUE(book.Find("SHFE.cu2401"));
  EXPECT_EQ(book.Find("SHFE.cu2401")->last_price, 2);
  ASSERT_TRUE(book.Find("SHFE.cu2402"));
  EXPECT_EQ(book.Find("SHFE.cu2402")->last_price, 5);
  EXPECT_EQ(book.Find("SHFE.cu2403")->last_price, 7);  // still pending
  using Symbols = std::vector<std::string>;
  EXPECT_EQ(book.TakeChanged(), (Symbols{"SHFE.cu2401", "SHFE.cu2402", "SHFE.cu2403"}));
}

TEST(QuoteBook, EachCycleListsItsChangedSymbolsOnceInOrderAndFindsItsOwnVersions) {
  NodeDb db;
  QuoteBook book(db);
  using Symbols = std::vector<std::string>;
  book.BeginUpdate();
  db.Append(Quote("SHFE.cu2402", 1));
  db.Append(Quote("SHFE.cu2401", 1));
  db.Append(Quote("SHFE.cu2402", 2));  // the later version of a cycle wins
  book.Refresh();
  EXPECT_EQ(book.TakeChanged(), (Symbols{"SHFE.cu2401", "SHFE.cu2402"}));
  EXPECT_EQ(book.Find("SHFE.cu2402")->last_price, 2);
  db.ApplyPending();
  db.readers[0]->PublishChanged();

  // The next cycle's entries reuse the last one's: none of the old keys or versions stay.
  book.BeginUpdate();
  db.Append(Quote("SHFE.cu2403", 3));
  db.Append(Quote("SHFE.cu2401", 4));
  book.Refresh();
  EXPECT_EQ(book.Find("SHFE.cu2403")->last_price, 3);
  EXPECT_EQ(book.Find("SHFE.cu2401")->last_price, 4);
  EXPECT_EQ(book.Find("SHFE.cu2402")->last_price, 2);  // from the store
  EXPECT_FALSE(book.Find("SHFE.cu2404"));
  EXPECT_EQ(book.TakeChanged(), (Symbols{"SHFE.cu2401", "SHFE.cu2403"}));
  EXPECT_TRUE(book.TakeChanged().empty());
}

}  // namespace
}  // namespace trading
}  // namespace ostrel
