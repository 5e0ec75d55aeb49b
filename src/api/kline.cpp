#include "api/kline.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/common.h"

namespace Zelvar2 {

namespace {

using ostrel::md::KlineData;
using ostrel::md::SeriesNode;
using BarLeaf = ostrel::LeafNode<KlineData>;

constexpr int64_t kNoBar = INT64_MIN;
const char* const kColumnNames[Kline::kBlockColumns] = {"datetime", "id",     "open",     "high",    "low",
                                                         "close",    "volume", "open_oi", "close_oi", "duration"};

// Whether a cell keeps its value: both NaN, or closer than 1e-6.
inline bool Same(double old_value, double new_value) {
  return (old_value != old_value && new_value != new_value) || std::fabs(old_value - new_value) < 1e-6;
}

// The ten values of a row: the bar's when there is one; else NaN but for id and duration.
void BarValues(const KlineData* bar, double id, double duration, double* out) {
  if (bar) {
    out[0] = static_cast<double>(bar->datetime);
    out[2] = bar->open;
    out[3] = bar->high;
    out[4] = bar->low;
    out[5] = bar->close;
    out[6] = static_cast<double>(bar->volume);
    out[7] = bar->open_oi;
    out[8] = bar->close_oi;
  } else {
    std::fill(out, out + Kline::kBlockColumns, kNaN);
  }
  out[1] = id;
  out[9] = duration;
}

int64_t HeldFirst(const SeriesNode* node) {
  if (!node || node->kline_data->entries.empty()) return INT64_MAX;
  return node->kline_data->entries.begin()->first;
}

// Newest id of a series: the lower of its info's last id and the largest bar id held; -1 when
// either is missing.
int64_t NewestId(const SeriesNode* node) {
  if (!node || !node->kline_data) return -1;
  const int64_t info = ostrel::md::SeriesLastId(*node);
  const auto& entries = node->kline_data->entries;
  if (info < 0 || entries.empty()) return -1;
  return std::min<int64_t>(info, entries.rbegin()->first);
}

// The series of one symbol's block in `root`, or null.
std::shared_ptr<SeriesNode> SeriesIn(const ostrel::md::KlineRoot& root, const KlineContent& content) {
  auto by_duration = root.Find(content.symbol);
  return by_duration ? by_duration->Find(static_cast<long>(content.duration * kNsPerSecond)) : nullptr;
}

}  // namespace

Kline::Kline(long duration_seconds, int data_length, std::vector<std::string>& symbols)
    : row_count(std::max(data_length, 0)),
      column_count(static_cast<int64_t>(kBlockColumns * symbols.size())),
      cells(new double[static_cast<size_t>(std::max(data_length, 0)) * kBlockColumns * symbols.size()]()),
      changed(new uint8_t[static_cast<size_t>(std::max(data_length, 0)) * kBlockColumns * symbols.size()]()) {
  for (size_t j = 0; j < symbols.size(); ++j) {
    auto content = std::make_shared<KlineContent>();
    content->symbol = symbols[j];
    content->duration = duration_seconds;
    content->data_length = data_length;
    contents.push_back(content);
    const std::string suffix = j == 0 ? std::string() : std::to_string(j);
    for (const char* name : kColumnNames) columns.push_back(name + suffix);
    key += symbols[j] + "_";
  }
  key += std::to_string(duration_seconds);
  blocks_.resize(symbols.size());
  moved_end_.assign(symbols.size(), 0);
  for (size_t j = 1; j < blocks_.size(); ++j) blocks_[j].ids.assign(static_cast<size_t>(row_count), kNoBar);
  times_.assign(static_cast<size_t>(row_count), kNoBar);
}

bool Kline::IsReady() const {
  for (const auto& c : contents)
    if (c->last_id == -1 && !c->answered) return false;
  return true;
}

bool Kline::IsChanging(const std::string* name) const {
  if (!name) return any_changed_ || (moved_state_ != kMovedNone && MovedRowsChanged());
  if (row_count < 1) return false;
  // The last row is never one that only moved: it is always read.
  for (size_t c = 0; c < columns.size(); ++c)
    if (columns[c] == *name) return changed[static_cast<size_t>(row_count - 1) * columns.size() + c] != 0;
  return false;
}

const SeriesNode* Kline::FindSeries(size_t j) {
  Block& b = blocks_[j];
  // Series nodes are created once and never replaced, so the first one found is kept.
  if (!b.node) b.node = SeriesIn(*chart, *contents[j]);
  return b.node.get();
}

int64_t Kline::NewestSeriesVersion(const ostrel::md::KlineRoot& root) const {
  int64_t newest = 0;
  for (const auto& c : contents) {
    if (auto node = SeriesIn(root, *c)) newest = std::max(newest, node->version);
  }
  return newest;
}

void Kline::Put(size_t j, int64_t r, const double* values) {
  const size_t at = static_cast<size_t>(r) * static_cast<size_t>(column_count) + j * kBlockColumns;
  double* cell = cells.get() + at;
  uint8_t* flag = changed.get() + at;
  bool any = false;
  for (size_t k = 0; k < kBlockColumns; ++k) {
    if (Same(cell[k], values[k])) continue;
    cell[k] = values[k];
    flag[k] = 1;
    any = true;
  }
  if (any) {
    any_changed_ = true;
    flag_lo_ = std::min(flag_lo_, r);
    flag_hi_ = std::max(flag_hi_, r + 1);
  }
}

namespace {

// Rows [0, rows) of one block of ten cells per row, `width` cells apart: each takes the value
// `step` cells further on and is flagged unless the two are the same (both NaN, or closer than
// 1e-6). Returns whether any cell was flagged.
uint8_t ShiftFlagged(double* cells, uint8_t* flag, size_t rows, size_t width, size_t step) {
  uint8_t any = 0;
  for (size_t r = 0; r < rows; ++r) {
    for (size_t k = 0; k < Kline::kBlockColumns; ++k) {
      const size_t at = r * width + k;
      const double o = cells[at], v = cells[at + step];
      const uint8_t changed = static_cast<uint8_t>(!Same(o, v));
      flag[at] = changed;
      cells[at] = v;
      any |= changed;
    }
  }
  return any;
}

}  // namespace

void Kline::ShiftRows(size_t j, int64_t shift, int64_t begin, int64_t end) {
  if (end <= begin || shift <= 0) return;
  const size_t width = static_cast<size_t>(column_count);
  const size_t step = static_cast<size_t>(shift) * width;
  const bool whole = j == kAllBlocks || width == kBlockColumns;
  const size_t first_block = whole ? 0 : j, last_block = whole ? blocks_.size() : j + 1;
  // Rows below `shift` lose their old values: they are compared now, before the move.
  const int64_t eager_end = std::min(end, shift);
  if (begin < eager_end) {
    uint8_t any = 0;
    for (size_t b = first_block; b < last_block; ++b) {
      const size_t at = static_cast<size_t>(begin) * width + b * kBlockColumns;
      any |= ShiftFlagged(cells.get() + at, changed.get() + at, static_cast<size_t>(eager_end - begin), width, step);
    }
    if (any) {
      any_changed_ = true;
      flag_lo_ = std::min(flag_lo_, begin);
      flag_hi_ = std::max(flag_hi_, eager_end);
    }
  }
  // The rows from `shift` on only move: the old value of row r is then the new one of row
  // r - shift, so their flags can be worked out when asked for (see Flag).
  const int64_t lazy_begin = std::max(begin, shift);
  if (lazy_begin >= end) return;
  if (whole) {
    const size_t at = static_cast<size_t>(lazy_begin) * width;
    std::memmove(cells.get() + at, cells.get() + at + step, static_cast<size_t>(end - lazy_begin) * width * sizeof(double));
  } else {
    for (size_t r = static_cast<size_t>(lazy_begin); r < static_cast<size_t>(end); ++r) {
      double* at = cells.get() + r * width + j * kBlockColumns;
      std::memcpy(at, at + step, kBlockColumns * sizeof(double));
    }
  }
  for (size_t b = first_block; b < last_block; ++b) moved_end_[b] = std::max(moved_end_[b], end);
  moved_shift_ = shift;
  moved_state_ = kMovedUnknown;
}

bool Kline::MovedRowsChanged() const {
  if (moved_state_ == kMovedUnknown) {
    moved_state_ = kMovedSame;
    const size_t width = static_cast<size_t>(column_count);
    const size_t step = static_cast<size_t>(moved_shift_) * width;
    for (size_t b = 0; b < blocks_.size() && moved_state_ == kMovedSame; ++b) {
      for (int64_t r = moved_shift_; r < moved_end_[b]; ++r) {
        const double* cell = cells.get() + static_cast<size_t>(r) * width + b * kBlockColumns;
        const double* old = cell - step;
        size_t k = 0;
        while (k < kBlockColumns && Same(old[k], cell[k])) ++k;
        if (k < kBlockColumns) {
          moved_state_ = kMovedChanged;
          break;
        }
      }
    }
  }
  return moved_state_ == kMovedChanged;
}

const uint8_t* Kline::Flags() {
  if (moved_state_ != kMovedNone) {
    const size_t width = static_cast<size_t>(column_count);
    const size_t step = static_cast<size_t>(moved_shift_) * width;
    for (size_t b = 0; b < blocks_.size(); ++b) {
      for (int64_t r = moved_shift_; r < moved_end_[b]; ++r) {
        const size_t at = static_cast<size_t>(r) * width + b * kBlockColumns;
        for (size_t k = 0; k < kBlockColumns; ++k)
          changed[at + k] = static_cast<uint8_t>(!Same(cells[at - step + k], cells[at + k]));
      }
      if (moved_end_[b] > moved_shift_) {
        flag_lo_ = std::min(flag_lo_, moved_shift_);
        flag_hi_ = std::max(flag_hi_, moved_end_[b]);
      }
    }
    if (MovedRowsChanged()) any_changed_ = true;
    ClearMoved();
  }
  return changed.get();
}

void Kline::ClearMoved() {
  std::fill(moved_end_.begin(), moved_end_.end(), 0);
  moved_shift_ = 0;
  moved_state_ = kMovedNone;
}

int64_t Kline::ReadLead(int64_t from) {
  Block& b = blocks_[0];
  const double duration = static_cast<double>(contents[0]->duration);
  const auto& dict = *b.node->kline_data;
  const int first_id = static_cast<int>(left_ + from);
  // Mostly the newest row or two are read: step back from the end rather than search the tree.
  auto it = dict.entries.end();
  for (int steps = 0; it != dict.entries.begin() && steps < 4; ++steps) {
    auto prev = std::prev(it);
    if (prev->first < first_id) break;
    it = prev;
  }
  if (it != dict.entries.begin() && std::prev(it)->first >= first_id) it = dict.entries.lower_bound(first_id);
  double values[kBlockColumns];
  int64_t pending = row_count;
  int64_t time_changed = row_count;
  for (int64_t r = from; r < row_count; ++r) {
    const int64_t id = left_ + r;
    const BarLeaf* leaf = nullptr;
    if (it != dict.entries.end() && it->first == id) {
      leaf = it->second.get();
      ++it;
    } else {
      auto ex = dict.extra_entries.find(static_cast<int>(id));
      if (ex != dict.extra_entries.end()) leaf = ex->second.get();
    }
    const KlineData* bar = leaf ? leaf->value() : nullptr;
    // A forming bar (no final record yet) is read again by the next refresh.
    if (leaf && !leaf->record && pending == row_count) pending = r;
    BarValues(bar, static_cast<double>(id), duration, values);
    Put(0, r, values);
    const int64_t t = bar ? bar->datetime : kNoBar;
    if (times_[static_cast<size_t>(r)] != t && time_changed == row_count) time_changed = r;
    times_[static_cast<size_t>(r)] = t;
  }
  b.pending_from = pending;
  return time_changed;
}

void Kline::ReadAligned(size_t j, int64_t from) {
  Block& b = blocks_[j];
  const double duration = static_cast<double>(contents[j]->duration);
  const int64_t last = contents[j]->last_id;
  double values[kBlockColumns];
  int64_t pending = row_count;
  if (!b.node || last < 0) {
    // No bars yet: every row waits for them.
    for (int64_t r = from; r < row_count; ++r) {
      BarValues(nullptr, kNaN, duration, values);
      Put(j, r, values);
      b.ids[static_cast<size_t>(r)] = kNoBar;
    }
    b.pending_from = std::min<int64_t>(from, row_count);
    return;
  }
  const auto& entries = b.node->kline_data->entries;
  const auto end = entries.upper_bound(static_cast<int>(last));
  auto bar_of = [](const auto& it) -> const KlineData* { return it->second ? it->second->value() : nullptr; };
  // Start at the first bar not older than the first row's time: step back from the newest.
  int64_t t_first = kNoBar;
  for (int64_t r = from; r < row_count && t_first == kNoBar; ++r) t_first = times_[static_cast<size_t>(r)];
  auto it = end;
  while (t_first != kNoBar && it != entries.begin()) {
    auto prev = std::prev(it);
    const KlineData* v = bar_of(prev);
    if (v && v->datetime < t_first) break;
    it = prev;
  }
  const KlineData* newest = end == entries.begin() ? nullptr : bar_of(std::prev(end));
  for (int64_t r = from; r < row_count; ++r) {
    const int64_t t = times_[static_cast<size_t>(r)];
    const KlineData* bar = nullptr;
    int64_t id = kNoBar;
    if (t != kNoBar) {
      while (it != end && (!bar_of(it) || bar_of(it)->datetime < t)) ++it;
      if (it != end && bar_of(it)->datetime == t) {
        bar = bar_of(it);
        id = it->first;
        if (!it->second->record && pending == row_count) pending = r;
        ++it;
      } else if ((!newest || t > newest->datetime) && pending == row_count) {
        pending = r;  // symbol j's bar of this time may still come
      }
    }
    BarValues(bar, id == kNoBar ? kNaN : static_cast<double>(id), duration, values);
    Put(j, r, values);
    b.ids[static_cast<size_t>(r)] = id;
  }
  b.pending_from = pending;
}

void Kline::RunOnce() {
  if (!chart) return;
  const size_t width = static_cast<size_t>(column_count);
  if (flag_hi_ > flag_lo_)
    std::memset(changed.get() + static_cast<size_t>(flag_lo_) * width, 0,
                static_cast<size_t>(flag_hi_ - flag_lo_) * width);
  flag_lo_ = row_count;
  flag_hi_ = 0;
  any_changed_ = false;
  ClearMoved();
  if (contents.empty() || row_count < 1) return;

  // Newest ids.
  std::vector<int64_t>& held = held_;
  held.resize(contents.size());
  for (size_t j = 0; j < contents.size(); ++j) {
    const SeriesNode* node = FindSeries(j);
    contents[j]->last_id = static_cast<int32_t>(NewestId(node));
    if (node && !contents[j]->answered) contents[j]->answered = ostrel::md::SeriesAnswered(*node);
    held[j] = HeldFirst(node);
  }
  if (!blocks_[0].node) return;  // nothing to read yet
  // Before symbol 0's first bar its newest id is -1: the window holds ids -N ... -1, rows
  // without a bar as any others, never the zeros the table was made with.
  const int64_t last0 = contents[0]->last_id;
  const int64_t left = last0 - row_count + 1;
  contents[0]->left_id = static_cast<int32_t>(left);
  const int64_t shift = started_ ? left - left_ : row_count;
  const bool full = shift < 0 || shift >= row_count;
  const int64_t moved = full ? 0 : row_count - shift;  // rows that survive, moved up by `shift`
  left_ = left;
  started_ = true;

  // Symbol 0: the forming bar's rows and the new ones are read; the rest move up. The leading
  // rows without a bar are the ids below the lowest one held: history added below them or bars
  // dropped inside the window mean reading everything again.
  Block& lead = blocks_[0];
  const int64_t lead_gap = std::clamp<int64_t>(held[0] == INT64_MAX ? row_count : held[0] - left, 0, row_count);
  int64_t from0 = std::min(std::max<int64_t>(0, lead.pending_from - shift), moved);
  if (full || lead_gap != std::max<int64_t>(0, lead.gap - shift)) from0 = 0;

  // Symbols j >= 1 read the rows whose time changed (from symbol 0's first read row on, at the
  // earliest), and their waiting rows when their series changed; everything when their history
  // grew under rows without a bar or lost a bar shown.
  std::vector<Later>& later = later_;
  later.assign(blocks_.size(), Later());
  int64_t common = from0;  // rows every block moves
  for (size_t j = 1; j < blocks_.size(); ++j) {
    Block& b = blocks_[j];
    Later& l = later[j];
    l.series_changed = (b.node ? b.node->version : -1) != b.seen_version;
    l.old_pending = full ? 0 : std::max<int64_t>(0, b.pending_from - shift);
    if (!full) {
      // The first row with a bar, once the window has moved.
      int64_t g = std::max<int64_t>(0, b.gap - shift);
      while (g < moved && b.ids[static_cast<size_t>(g + shift)] == kNoBar) ++g;
      const int64_t shown_first = g < moved ? b.ids[static_cast<size_t>(g + shift)] : kNoBar;
      l.reread_all = (held[j] < b.held_first && g > 0) || (shown_first != kNoBar && held[j] > shown_first);
      b.gap = g;
    }
    if (full || l.reread_all) common = 0;
    if (l.series_changed) common = std::min(common, l.old_pending);
  }

  ShiftRows(kAllBlocks, shift, 0, common);
  ShiftRows(0, shift, common, from0);
  if (moved > 0 && shift > 0)
    std::memmove(times_.data(), times_.data() + shift, static_cast<size_t>(moved) * sizeof(int64_t));
  const int64_t times_from = std::min(ReadLead(from0), moved);
  lead.gap = lead_gap;
  lead.held_first = held[0];

  for (size_t j = 1; j < blocks_.size(); ++j) {
    Block& b = blocks_[j];
    const Later& l = later[j];
    int64_t from = times_from;
    if (l.series_changed) from = std::min(from, l.old_pending);
    if (full || l.reread_all) from = 0;
    ShiftRows(j, shift, common, std::min(from, moved));
    if (moved > 0 && shift > 0)
      std::memmove(b.ids.data(), b.ids.data() + shift, static_cast<size_t>(moved) * sizeof(int64_t));
    if (from < row_count) {
      ReadAligned(j, from);
    } else {
      b.pending_from = row_count;
    }
    if (l.old_pending < from) b.pending_from = l.old_pending;
    b.seen_version = b.node ? b.node->version : -1;
    b.held_first = held[j];
    if (from <= b.gap) {
      b.gap = from;
      while (b.gap < row_count && b.ids[static_cast<size_t>(b.gap)] == kNoBar) ++b.gap;
    }
    contents[j]->left_id = b.gap < row_count ? static_cast<int32_t>(b.ids[static_cast<size_t>(b.gap)]) : -1;
  }
}

}  // namespace Zelvar2
