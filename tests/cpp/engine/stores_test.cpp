// The stores the core owns: trading units (file-backed) and the account history.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ostrel/account_his_store.h"
#include "ostrel/trade_unit_store.h"

namespace {

namespace fs = std::filesystem;

class TradeUnitFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The name holds the process id and the test's name, so each test gets its own folder; any
    // leftover from an earlier run is removed first.
    dir = fs::temp_directory_path() / ("h4_units_" + std::to_string(getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    path = (dir / "trade_unit.db").string();
  }
  void TearDown() override { fs::remove_all(dir); }
  // Reads a whole file into a string; a file that cannot be opened reads as empty.
  std::string Read(const std::string& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir;
  std::string path;
};

TEST_F(TradeUnitFile, SavedUnitsSurviveARestartAndTheFileIsPrivate) {
  {
    ostrel::TradeUnitStore store(path);
    store.Save("acc", 3, "{\"positions\":[1,2]}");
    store.Save("acc", 1, "{}");
    store.Save("other", 99, "[]");
  }
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Only the permission bits are compared: the file must be readable and writable by its owner and
  // by no one else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ostrel::TradeUnitStore reopened(path);
  EXPECT_TRUE(reopened.load_error().empty());
  // Units come back in ascending order even though unit 3 was saved before unit 1.
  EXPECT_EQ(reopened.Units("acc"), (std::vector<int>{1, 3}));
  EXPECT_EQ(reopened.Load("acc", 3), "{\"positions\":[1,2]}");
  // A unit that was never saved loads as an empty string rather than an error.
  EXPECT_EQ(reopened.Load("acc", 2), "");
  EXPECT_EQ(reopened.Units("nobody"), std::vector<int>{});
}

TEST_F(TradeUnitFile, DeleteOneUnitOrAllUnitsOfOneAccount) {
  ostrel::TradeUnitStore store(path);
  for (int unit : {1, 2, 3}) store.Save("acc", unit, "{}");
  store.Save("other", 2, "{}");
  // DeleteTradeUnit returns how many units it removed: 1 for an existing unit, then 0 once that
  // unit is gone.
  EXPECT_EQ(store.DeleteTradeUnit("acc", 2), 1);
  EXPECT_EQ(store.DeleteTradeUnit("acc", 2), 0);
  EXPECT_EQ(store.Units("acc"), (std::vector<int>{1, 3}));
  // Unit 0 stands for all units of the account. Here it removes the two that are left (1 and 3),
  // and the other account keeps its unit.
  EXPECT_EQ(store.DeleteTradeUnit("acc", 0), 2);
  EXPECT_TRUE(store.Units("acc").empty());
  EXPECT_EQ(store.Units("other"), std::vector<int>{2});
  // A fresh store on the same file shows that the deletions were written out.
  EXPECT_EQ(ostrel::TradeUnitStore(path).Units("acc"), std::vector<int>{});
}

TEST_F(TradeUnitFile, BadArgumentsAreRefusedAndChangeNothing) {
  ostrel::TradeUnitStore store(path);
  // Save refuses units 0 and 100 and text that is not JSON. Delete refuses -1 and 100. None of the
  // refused calls creates the file.
  EXPECT_THROW(store.Save("acc", 0, "{}"), std::invalid_argument);
  EXPECT_THROW(store.Save("acc", 100, "{}"), std::invalid_argument);
  EXPECT_THROW(store.Save("acc", 1, "{not json"), std::invalid_argument);
  EXPECT_THROW(store.DeleteTradeUnit("acc", -1), std::invalid_argument);
  EXPECT_THROW(store.DeleteTradeUnit("acc", 100), std::invalid_argument);
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(TradeUnitFile, UnreadableFileIsKeptAsideNotOverwritten) {
  { std::ofstream(path) << "{garbage"; }
  ostrel::TradeUnitStore store(path);
  EXPECT_NE(store.load_error().find("not valid JSON"), std::string::npos);
  // The unreadable contents are moved to path plus ".bad". Later saves start a new file and leave
  // that copy untouched.
  EXPECT_EQ(Read(path + ".bad"), "{garbage");
  store.Save("acc", 1, "{}");
  EXPECT_EQ(Read(path + ".bad"), "{garbage");
  EXPECT_EQ(ostrel::TradeUnitStore(path).Units("acc"), std::vector<int>{1});
}

TEST_F(TradeUnitFile, WriteFailureKeepsTheDataInMemoryUnchanged) {
  // A regular file stands where the folder should be, so the store cannot create its path and Save
  // throws.
  ostrel::TradeUnitStore store((dir / "blocked" / "trade_unit.db").string());
  { std::ofstream((dir / "blocked").string()) << "a file where the folder should be"; }
  EXPECT_THROW(store.Save("acc", 1, "{}"), std::runtime_error);
  // The failed save leaves memory as it was: no unit is recorded.
  EXPECT_TRUE(store.Units("acc").empty());
}

TEST(TradeUnitMemory, EmptyPathKeepsDataInMemoryOnly) {
  // With an empty path nothing goes to disk. Delete-all on the one saved unit still reports 1.
  ostrel::TradeUnitStore store("");
  store.Save("acc", 5, "{\"a\":1}");
  EXPECT_EQ(store.Load("acc", 5), "{\"a\":1}");
  EXPECT_EQ(store.DeleteTradeUnit("acc", 0), 1);
}

ostrel::future::AccountHisRecord Rec(int64_t t, int kind, std::string content) {
  return ostrel::future::AccountHisRecord{t, kind, std::move(content)};
}

TEST(AccountHistory, RangesGroupsAndSelections) {
  // kDay is one day in nanoseconds, the unit of the record times used here.
  constexpr int64_t kDay = 86400LL * 1000000000LL;
  constexpr int64_t kMidnightUtc8 = 1646064000LL * 1000000000LL;  // 2022-03-01 00:00 UTC+8
  ostrel::future::AccountHisStore store;
  store.Append(Rec(kMidnightUtc8 + 1, 3, "t1"));
  store.Append(Rec(kMidnightUtc8 + 2, 8, "s1"));
  store.Append(Rec(kMidnightUtc8 + kDay + 5, 3, "t2"));
  store.Append(Rec(kMidnightUtc8 + kDay + 6, 8, "s2"));

  auto all = store.GetRecords(0, kMidnightUtc8 * 2);
  ASSERT_EQ(all.size(), 4u);
  // Records lie at +1, +2, +kDay+5 and +kDay+6. This range yields two, which means both ends are
  // inclusive: +2 and +kDay+5 count, while +1 and +kDay+6 fall outside.
  EXPECT_EQ(store.GetRecords(kMidnightUtc8 + 2, kMidnightUtc8 + kDay + 5).size(), 2u);

  auto trades = [](const auto&, const auto& r) { return r.kind == 3; };
  // The predicate keeps only the trade records. They land in two groups, and the first group's day
  // is the first midnight.
  auto groups = store.GroupRecords(all, 2, trades);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].day, kMidnightUtc8);
  ASSERT_EQ(groups[0].records.size(), 1u);
  EXPECT_EQ(groups[0].records[0].content, "t1");
  EXPECT_EQ(groups[1].records[0].content, "t2");

  // SelectRecords returns the accepted records as one flat list in time order, with no grouping.
  auto snaps = store.SelectRecords(all, 2, [](const auto&, const auto& r) { return r.kind == 8; });
  ASSERT_EQ(snaps.size(), 2u);
  EXPECT_EQ(snaps[0].content, "s1");
  EXPECT_EQ(snaps[1].content, "s2");
}

// A deferred record keeps its place and is rendered when read, never before.
TEST(AccountHistory, DeferredRecordsAreRenderedWhenRead) {
  // The counter is static so the capture-less lambda can reach it. It is reset because a static
  // keeps its value when the test is repeated.
  static int renders = 0;
  renders = 0;
  ostrel::future::AccountHisStore store;
  auto render = [](const void* source) {
    ++renders;
    return "t:" + *static_cast<const std::string*>(source);
  };
  store.Append(Rec(10, 8, "s1"));
  // The source is stored and render is not called until the entry is read.
  store.AppendDeferred(20, 3, std::make_shared<const std::string>("a"), render);
  store.Append(Rec(30, 8, "s2"));
  EXPECT_EQ(renders, 0);
  for (int pass = 0; pass < 2; ++pass) {
    auto all = store.GetRecords(0, 100);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1].content, "t:a");
    EXPECT_EQ(all[1].kind, 3);
    EXPECT_EQ(all[2].content, "s2");
  }
  // Two passes mean two renders, so rendered text is not cached between reads.
  EXPECT_EQ(renders, 2);
  // A range starting at 25 returns only the entry at 30.
  EXPECT_EQ(store.GetRecords(25, 100).size(), 1u);
  // A null source is refused.
  EXPECT_THROW(store.AppendDeferred(40, 3, nullptr, render), std::invalid_argument);

  // Read keeping one type's sources: those come as records, every other entry as text.
  auto source = std::make_shared<const std::string>("b");
  store.AppendDeferred(50, 3, source, render, &typeid(std::string));
  store.AppendDeferred(60, 3, std::make_shared<const int>(7), [](const void* v) { return std::to_string(*static_cast<const int*>(v)); },
                       &typeid(int));
  renders = 0;
  // Only deferred entries added with a type matching std::string keep their source here; every
  // other entry comes back rendered.
  auto kept = store.GetRecordsKeeping(0, 100, typeid(std::string));
  ASSERT_EQ(kept.size(), 5u);
  EXPECT_EQ(kept[0].content, "s1");
  EXPECT_FALSE(kept[0].source);
  EXPECT_EQ(kept[1].content, "t:a");  // its type was not named when it was added
  EXPECT_EQ(kept[3].source, source);
  EXPECT_TRUE(kept[3].content.empty());
  ASSERT_NE(kept[3].source_type, nullptr);
  EXPECT_TRUE(*kept[3].source_type == typeid(std::string));
  EXPECT_EQ(kept[4].content, "7");
  EXPECT_FALSE(kept[4].source);
  // The count is 1 because only the entry at 20 went through render. The kept entry at 50 was not
  // rendered, and the int entry has its own renderer.
  EXPECT_EQ(renders, 1);
  EXPECT_EQ(store.GetRecords(45, 55)[0].content, "t:b");  // plain reading renders it as before

  // Cleared, the store starts over: texts and renderers of new entries are their own.
  store.Clear();
  // After Clear no earlier entry is returned, whatever the range.
  EXPECT_TRUE(store.GetRecords(0, 100).empty());
  store.AppendDeferred(70, 3, std::make_shared<const int>(9), [](const void* v) { return "n" + std::to_string(*static_cast<const int*>(v)); });
  store.Append(Rec(80, 8, "s3"));
  auto again = store.GetRecords(0, 100);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0].content, "n9");
  EXPECT_EQ(again[1].content, "s3");
}

}  // namespace
