#pragma once

// The K-line table of one symbol list and bar duration: `row_count` rows of ten columns per
// symbol, one change flag per cell, refreshed in place from the core's series store.
//
// Symbol 0's block shows its bars of ids left_id ... last_id. The blocks of symbols j >= 1 are
// lined up on symbol 0's bar times: a row shows symbol j's bar with the same datetime as symbol
// 0's bar in that row (with that bar's own id), or NaN bar columns and a NaN id when symbol j has
// no bar then.
//
// Every refresh gives the cells and flags of a full rewrite of the window (a cell takes the new
// value and is flagged unless both are NaN or they differ by less than 1e-6), but only reads the
// rows that can have changed: bars with a final record never change, so a refresh without a new
// bar reads the forming bar's rows only, and a new bar moves the rest of the window up. A row
// that only moved up holds exactly the values of the row that was `shift` rows below it, so its
// flags are worked out from the table itself when they are asked for (Flags); the last row is
// always read, so IsChanging of a column never needs them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ostrel/series_store.h"

namespace pybind11 {
class object;
}

namespace Zelvar2 {

constexpr int64_t kNsPerSecond = 1000000000LL;

struct KlineContent {
  std::string symbol;
  int64_t duration = 0;  // seconds
  int32_t data_length = 0;
  int32_t left_id = -1;  // bar id shown in row 0 (symbols j >= 1: the lowest id shown)
  int32_t last_id = -1;  // newest bar id shown; -1 until the series is found
  bool answered = false;  // the market answered for the series, maybe still empty
};

class Kline {
 public:
  static constexpr size_t kBlockColumns = 10;

  Kline(long duration_seconds, int data_length, std::vector<std::string>& symbols);

  // True when every symbol's series has been found, or answered empty because nothing of the
  // contract has traded yet (a table without symbols is ready).
  bool IsReady() const;
  // One refresh from `chart`; nothing while `chart` is empty.
  void RunOnce();
  // Null: whether the latest refresh changed any cell. Else whether it changed the last row's
  // cell of the first column named `*key` (false when no column has that name).
  bool IsChanging(const std::string* key) const;
  // Every cell's flag of the latest refresh, row-major like `cells`.
  const uint8_t* Flags();
  // The newest update version of its symbols' series in `root` (0: none there yet).
  int64_t NewestSeriesVersion(const ostrel::md::KlineRoot& root) const;
  // A DataFrame over `cells` (defined with the other DataFrame code in series_frame.cpp).
  pybind11::object GetDataFrame(pybind11::object& owner);

  size_t cell_count() const { return static_cast<size_t>(row_count) * static_cast<size_t>(column_count); }

  int64_t row_count;
  int64_t column_count;
  std::unique_ptr<double[]> cells;     // row_count x column_count, row-major
  // One flag per cell: 1 = changed by the latest refresh. Rows that only moved are filled in by
  // Flags(); read the flags through it.
  std::unique_ptr<uint8_t[]> changed;
  std::vector<std::shared_ptr<KlineContent>> contents;
  std::vector<std::string> columns;
  std::string key;
  std::shared_ptr<ostrel::md::KlineRoot> chart;
  // NewestSeriesVersion() before the table was fetched (0: no series yet): a change of its
  // series made before the fetch counts as the table's own while is_changing's window holds it;
  // the first data the fetch brings does not.
  int64_t prior_version = 0;

 private:
  // What a refresh remembers of one symbol's block.
  struct Block {
    std::shared_ptr<ostrel::md::SeriesNode> node;
    int64_t pending_from = 0;        // first row that may still change (forming bar, bar not there yet)
    int64_t gap = 0;                 // leading rows without a bar
    int64_t held_first = INT64_MAX;  // lowest id the series held at the last read
    int64_t seen_version = -1;       // the series node's version at the last read
    std::vector<int64_t> ids;        // symbols j >= 1: the id shown in each row, kNoBar when none
  };

  const ostrel::md::SeriesNode* FindSeries(size_t j);
  // Writes the ten new values of row r of block j and records which cells changed.
  void Put(size_t j, int64_t r, const double* values);
  // Rows [begin, end) of block j (every block: kAllBlocks) take the values of the rows `shift`
  // below them; rows below `shift` are compared with their old values now, the others are
  // recorded as moved. Every call of a refresh has the same shift and starts where the last
  // one of that block ended, at row 0 first.
  static constexpr size_t kAllBlocks = SIZE_MAX;
  void ShiftRows(size_t j, int64_t shift, int64_t begin, int64_t end);
  // Reads symbol 0's rows from `from_row` on; returns the first row whose bar time changed.
  int64_t ReadLead(int64_t from_row);
  // Reads symbol j's rows from `from_row` on, matching symbol 0's bar times.
  void ReadAligned(size_t j, int64_t from_row);

  // What one refresh decides for a symbol j >= 1 before reading symbol 0's rows.
  struct Later {
    bool reread_all = false;      // history grew under rows without a bar, or a bar shown went
    bool series_changed = false;  // its series node changed since the last read
    int64_t old_pending = 0;      // its first waiting row, in the moved window
  };

  std::vector<Block> blocks_;
  std::vector<int64_t> held_;  // per refresh: the lowest id each series holds
  std::vector<Later> later_;   // per refresh
  std::vector<int64_t> times_;  // datetime of symbol 0's bar in each row, kNoBar when none
  int64_t left_ = 0;            // symbol 0's id in row 0 (64-bit: no overflow for any length)
  bool started_ = false;        // the window has been read once
  // The rows of the latest refresh that only moved: rows [moved_shift_, moved_end_[j]) of block j.
  enum MovedState : uint8_t { kMovedNone, kMovedUnknown, kMovedSame, kMovedChanged };
  bool MovedRowsChanged() const;  // whether any of them differs from its old value
  void ClearMoved();
  std::vector<int64_t> moved_end_;
  int64_t moved_shift_ = 0;
  mutable MovedState moved_state_ = kMovedNone;
  bool any_changed_ = false;
  int64_t flag_lo_ = 0, flag_hi_ = 0;  // rows that may hold a set flag
};

}  // namespace Zelvar2
