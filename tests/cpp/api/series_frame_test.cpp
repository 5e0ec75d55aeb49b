// DataFrames over the tick and K-line tables: zero copy, live through refreshes, and the table
// key on every frame and Series pandas derives from them.
#include <gtest/gtest.h>
#include <pybind11/embed.h>
#include <pybind11/stl.h>

#include "api/kline.h"
#include "api/series_frame.h"
#include "api/tick_wrapper.h"

namespace py = pybind11;

namespace Zelvar2 {
namespace {

using ostrel::LeafNode;
using ostrel::md::KlineData;

class SeriesFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    py::module_::import("sys").attr("path").attr("append")(ZV_TEST_SITE_PACKAGES);
    LoadFrameModule();
  }
  // The frame classes' module under the name the extension gives it: this program has no module
  // zelvar2 beside which to find the file.
  static void LoadFrameModule() {
    py::dict modules = py::module_::import("sys").attr("modules");
    if (modules.contains("zelvar2._series_frame")) return;
    py::module_ util = py::module_::import("importlib.util");
    py::object spec = util.attr("spec_from_file_location")("zelvar2._series_frame", ZV_SERIES_FRAME_PY);
    py::object module = util.attr("module_from_spec")(spec);
    modules["zelvar2._series_frame"] = module;
    spec.attr("loader").attr("exec_module")(module);
  }
  // Runs `code` with `names` in scope; a failed assert fails the test with its text.
  static void Check(const char* code, py::dict names) {
    try {
      py::exec(code, py::globals(), names);
    } catch (const py::error_already_set& e) {
      ADD_FAILURE() << e.what();
    }
  }
};

// A series of bars 0 ... last under `symbol` (60 s), the newest one forming.
std::shared_ptr<ostrel::md::SeriesNode> AddBars(ostrel::md::KlineRoot& root, const std::string& symbol, int last,
                                                double close) {
  auto node = std::make_shared<ostrel::md::SeriesNode>();
  auto by_duration = std::make_shared<ostrel::md::KlineDurationNode>();
  by_duration->entries[60L * 1000000000L] = node;
  root.entries[symbol] = by_duration;
  for (int id = 0; id <= last; ++id) {
    KlineData bar;
    bar.datetime = id * 60000000000LL;
    bar.close = close + id;
    auto leaf = std::make_shared<LeafNode<KlineData>>();
    (id == last ? leaf->fallback_record : leaf->record) = std::make_shared<const KlineData>(bar);
    node->kline_data->entries[id] = leaf;
  }
  auto info = std::make_shared<ostrel::md::KlineSeriesInfo>();
  info->last_id = last;
  node->series_info->record = info;
  return node;
}

TEST_F(SeriesFrameTest, KlineFrameIsALiveViewCarryingItsKey) {
  auto root = std::make_shared<ostrel::md::KlineRoot>();
  auto a = AddBars(*root, "SHFE.cu2201", 9, 100);
  AddBars(*root, "SHFE.au2201", 9, 500);
  std::vector<std::string> symbols = {"SHFE.cu2201", "SHFE.au2201"};
  auto table = std::make_shared<Kline>(60, 5, symbols);
  table->chart = root;
  table->RunOnce();
  // The owner keeps the table alive for as long as any array over it lives.
  py::object owner = py::capsule(new std::shared_ptr<Kline>(table),
                                 [](void* p) { delete static_cast<std::shared_ptr<Kline>*>(p); });
  py::object df = table->GetDataFrame(owner);
  py::dict names;
  names["df"] = df;
  names["address"] = reinterpret_cast<uintptr_t>(table->cells.get());
  Check(R"(
import numpy, pandas
assert isinstance(df, pandas.DataFrame) and type(df).__name__ == "DataFrame"
assert df._key == "SHFE.cu2201_SHFE.au2201_60" and df._df_type == "kline"
assert list(df.columns[:10]) == ["datetime", "id", "open", "high", "low", "close", "volume", "open_oi", "close_oi", "duration"]
assert list(df.columns[10:]) == [c + "1" for c in df.columns[:10]] + ["symbol", "symbol1"]
assert (df["symbol"] == "SHFE.cu2201").all() and (df["symbol1"] == "SHFE.au2201").all()
close = df["close"].to_numpy()
assert close.__array_interface__["data"][0] == address + 5 * 8, "a view over the table, no copy"
assert list(close) == [105, 106, 107, 108, 109]
for part in (df.iloc[-1], df["close"], df.close, df.iloc[1:3], df.close.iloc[-2:], df.tail(2), df[["close", "id"]]):
    assert part._key == "SHFE.cu2201_SHFE.au2201_60" and part._df_type == "kline", type(part)
assert type(df.iloc[-1]).__name__ == "Series" and type(df.close).__name__ == "Series"
import pickle
plain = pickle.loads(pickle.dumps(df))   # pickled: a plain pandas copy
assert type(plain) is pandas.DataFrame and plain.equals(pandas.DataFrame(df))
assert type(pickle.loads(pickle.dumps(df.close))) is pandas.Series
)",
        names);
  // A new bar: the frame and the NumPy view taken before show it without being fetched again.
  KlineData bar;
  bar.datetime = 10 * 60000000000LL;
  bar.close = 777;
  auto leaf = std::make_shared<LeafNode<KlineData>>();
  leaf->fallback_record = std::make_shared<const KlineData>(bar);
  a->kline_data->entries[10] = leaf;
  a->series_info->record = std::make_shared<ostrel::md::KlineSeriesInfo>(ostrel::md::KlineSeriesInfo{10, 0, 0, ""});
  table->RunOnce();
  Check(R"(
import math
assert close[-1] == 777 and close[-2] == 109
assert df["close"].iloc[-1] == 777 and df.close.iloc[-1] == 777 and df.iloc[-1]["close"] == 777
assert df["id"].iloc[-1] == 10 and math.isnan(df["close1"].iloc[-1])
)",
        names);
}

TEST_F(SeriesFrameTest, TickFrameHasTheThirtyColumnsOnly) {
  auto table = std::make_shared<TickWrapper>(4);
  table->data[3 * TickWrapper::kColumnCount + 3] = 42.5;
  py::object owner = py::capsule(new std::shared_ptr<TickWrapper>(table),
                                 [](void* p) { delete static_cast<std::shared_ptr<TickWrapper>*>(p); });
  py::dict names;
  names["df"] = MakeSeriesDataFrame("tick", "SHFE.cu2201", 4, TickWrapper::kColumnCount, table->data.data(),
                                    py::cast(table->columns), owner);
  names["columns"] = table->columns;
  Check(R"(
assert list(df.columns) == columns and len(df) == 4
assert df._key == "SHFE.cu2201" and df._df_type == "tick"
assert df.last_price.iloc[-1] == 42.5 and df.iloc[-1]._key == "SHFE.cu2201" and df.iloc[-1]._df_type == "tick"
values = df["last_price"].to_numpy()
)",
        names);
  table->data[3 * TickWrapper::kColumnCount + 3] = 43.5;
  Check("assert values[-1] == 43.5 and df.last_price.iloc[-1] == 43.5", names);
  // The arrays keep the owner, and so the table, alive after every other reference is gone.
  std::weak_ptr<TickWrapper> weak = table;
  table.reset();
  owner = py::object();
  EXPECT_FALSE(weak.expired());
  Check("assert values[-1] == 43.5", names);
  names.clear();
  py::module_::import("gc").attr("collect")();
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace Zelvar2
