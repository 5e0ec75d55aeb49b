#pragma once

// The tick table of one symbol: the last `row_count` ticks, 30 columns, row-major, refreshed in
// place from the core's series store. The buffer is allocated once and never reallocated, since
// NumPy arrays and pandas DataFrames view it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ostrel/series_store.h"

class TickWrapper {
 public:
  static constexpr size_t kColumnCount = 30;

  explicit TickWrapper(int32_t data_length);

  // Brings the window to newest id `newest_id`: surviving rows move up with one memory move and
  // only the new ids are read; the first refresh writes every row. An id at or below `last_id`
  // changes nothing.
  void Refresh(int32_t newest_id);
  // Reads the newest id from `series` and refreshes to it; nothing without a series.
  void RefreshFromSeries();
  // Writes the rows of ids `from_id` ... `last_id` into a window whose row 0 holds `first_id`.
  void UpdateData(int32_t from_id, int32_t first_id, int32_t last_id);

  // The 30 column names, in table order.
  static const std::vector<std::string>& ColumnNames();

  int32_t row_count;
  int32_t last_id = -1;
  std::vector<std::string> columns;
  std::vector<double> data;  // row_count x 30, row-major
  std::shared_ptr<ostrel::md::SeriesNode> series;
};
