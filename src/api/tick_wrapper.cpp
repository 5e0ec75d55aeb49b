/*
 * Keeps a fixed-size sliding window of tick rows filled from the core's series store. Refresh
 * works out which ids are new, shifts the rows that survive and lets UpdateData fill the rest.
 * UpdateData looks each id up in the series' tick tree, and WriteTick lays that tick into the
 * row's 30 columns.
 */
#include "api/tick_wrapper.h"

#include <algorithm>
#include <cstring>

namespace {

using ostrel::md::TickData;

void WriteTick(const TickData* t, double* row) {
  if (!t) {
    // A missing tick zeroes every column except the id in column 0, which UpdateData has already
    // written.
    std::fill(row + 1, row + TickWrapper::kColumnCount, 0.0);
    return;
  }
  row[1] = static_cast<double>(t->datetime);
  row[2] = t->trading_day;
  row[3] = t->last_price;
  row[4] = t->average;
  row[5] = t->highest;
  row[6] = t->lowest;
  const double ask_price[5] = {t->ask_price1, t->ask_price2, t->ask_price3, t->ask_price4, t->ask_price5};
  const int32_t ask_volume[5] = {t->ask_volume1, t->ask_volume2, t->ask_volume3, t->ask_volume4, t->ask_volume5};
  const double bid_price[5] = {t->bid_price1, t->bid_price2, t->bid_price3, t->bid_price4, t->bid_price5};
  const int32_t bid_volume[5] = {t->bid_volume1, t->bid_volume2, t->bid_volume3, t->bid_volume4, t->bid_volume5};
  // Price and volume alternate per level: ask level i lands in columns 7+2i and 8+2i, bids ten
  // columns later, so bid level 3 (i = 2) goes to columns 21 and 22.
  for (int i = 0; i < 5; ++i) {
    row[7 + 2 * i] = ask_price[i];
    row[8 + 2 * i] = ask_volume[i];
    row[17 + 2 * i] = bid_price[i];
    row[18 + 2 * i] = bid_volume[i];
  }
  row[27] = static_cast<double>(t->volume);
  row[28] = t->amount;
  row[29] = static_cast<double>(t->open_interest);
}

}  // namespace

TickWrapper::TickWrapper(int32_t data_length)
    : row_count(data_length),
      columns(ColumnNames()),
      data(static_cast<size_t>(std::max(data_length, 0)) * kColumnCount, 0.0) {}

const std::vector<std::string>& TickWrapper::ColumnNames() {
  // Built on the first call; the order must match the column indices WriteTick writes.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n = {"id", "datetime", "trading_day", "last_price", "average", "highest", "lowest"};
    for (const char* side : {"ask", "bid"})
      for (int i = 1; i <= 5; ++i) {
        n.push_back(std::string(side) + "_price" + std::to_string(i));
        n.push_back(std::string(side) + "_volume" + std::to_string(i));
      }
    n.insert(n.end(), {"volume", "amount", "open_interest"});
    return n;
  }();
  return names;
}

void TickWrapper::UpdateData(int32_t from_id, int32_t first_id, int32_t last_id_) {
  if (last_id_ < from_id) return;
  const ostrel::DictNode<int, ostrel::LeafNode<TickData>>* ticks = series ? series->tick_data.get() : nullptr;
  // Consecutive ids: one tree search, then walk the entries in order.
  auto it = ticks ? ticks->entries.lower_bound(from_id) : decltype(ticks->entries.end()){};
  for (int64_t id = from_id; id <= last_id_; ++id) {
    const int64_t r = id - first_id;
    // Ids outside the window are skipped, so a range wider than row_count writes only the rows it
    // covers.
    if (r < 0 || r >= row_count) continue;
    double* row = data.data() + static_cast<size_t>(r) * kColumnCount;
    row[0] = static_cast<double>(id);
    const TickData* value = nullptr;
    if (ticks) {
      std::shared_ptr<ostrel::LeafNode<TickData>> leaf;
      // An id absent from entries is looked up in extra_entries without advancing it, so the next
      // id is compared against the same position.
      if (it != ticks->entries.end() && it->first == id) {
        leaf = it->second;
        ++it;
      } else {
        auto ex = ticks->extra_entries.find(static_cast<int>(id));
        if (ex != ticks->extra_entries.end()) leaf = ex->second;
      }
      if (leaf) value = leaf->value();
    }
    WriteTick(value, row);
  }
}

void TickWrapper::Refresh(int32_t newest_id) {
  const int64_t n = newest_id;
  const int64_t l = last_id;
  const int64_t rows = row_count;
  if (n <= l || rows < 1) return;
  const int64_t first = n - rows + 1;
  // No old row overlaps the new window here: with rows 3, last_id 5 and newest 10, first is 8, so
  // all three rows are rewritten.
  if (l < first || l < 0) {  // nothing of the old window to keep (nothing written yet)
    UpdateData(static_cast<int32_t>(first), static_cast<int32_t>(first), newest_id);
  } else {
    // Rows of ids first ... l survive: one overlapping move of whole rows.
    const size_t keep = static_cast<size_t>(l - first + 1);
    // The source and destination ranges overlap, so memmove is needed; with rows 3, last_id 5 and
    // newest 6, first is 4, ids 4 and 5 move from rows 1-2 to rows 0-1, and only id 6 is read.
    std::memmove(data.data(), data.data() + static_cast<size_t>(n - l) * kColumnCount,
                 keep * kColumnCount * sizeof(double));
    UpdateData(static_cast<int32_t>(l + 1), static_cast<int32_t>(first), newest_id);
  }
  // Set only after the rows are written; later calls treat ids up to this one as already present.
  last_id = newest_id;
}

void TickWrapper::RefreshFromSeries() {
  if (!series) return;
  Refresh(ostrel::md::SeriesLastId(*series));
}
