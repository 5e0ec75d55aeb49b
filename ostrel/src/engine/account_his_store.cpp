/*
 * Keeps account history entries under one mutex, each pointing by index at either a stored text or
 * a shared source with a shared renderer. GetRecords and GetRecordsKeeping copy out the entries in
 * a time window, rendering sources at read time unless their type is the one to keep. GroupRecords
 * and SelectRecords then filter those copies, and GroupRecords can also split them by day.
 */
#include "ostrel/account_his_store.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "ostrel/time.h"

namespace ostrel {
namespace future {
namespace {

constexpr int64_t kDayNs = 86400LL * 1000000000LL;
constexpr int64_t kUtc8Ns = 8LL * 3600LL * 1000000000LL;

// Start of the UTC+8 calendar day holding t, in ns: shift by 8 h, round down to a whole day, shift
// back. For t = 20 h: 28 h becomes 24 h, and minus 8 h gives 16 h, which is 00:00 at UTC+8.
int64_t DayStart(int64_t t) { return FloorDiv(t + kUtc8Ns, kDayNs) * kDayNs - kUtc8Ns; }

// Keeps the records the predicate accepts, comparing each with the last record kept; the first is
// compared with itself. A null predicate keeps all.
std::vector<AccountHisRecord> Filter(std::vector<AccountHisRecord> records, const AccountHisPredicate& predicate) {
  if (!predicate) return records;
  std::vector<AccountHisRecord> out;
  const AccountHisRecord* previous = nullptr;
  for (auto& r : records) {
    if (predicate(previous ? *previous : r, r)) {
      out.push_back(std::move(r));
      previous = &out.back();
    }
  }
  return out;
}

}  // namespace

std::vector<AccountHisRecord> AccountHisStore::GetRecords(int64_t start, int64_t end) { return Read(start, end, nullptr); }

std::vector<AccountHisRecord> AccountHisStore::GetRecordsKeeping(int64_t start, int64_t end,
                                                                  const std::type_info& type) {
  return Read(start, end, &type);
}

std::vector<AccountHisRecord> AccountHisStore::Read(int64_t start, int64_t end, const std::type_info* keep) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<AccountHisRecord> out;
  for (const auto& e : records_) {
    // Both bounds are inclusive.
    if (e.time < start || e.time > end) continue;
    AccountHisRecord& r = out.emplace_back();
    r.time = e.time;
    r.kind = e.kind;
    if (!e.source) {
      r.content = texts_[e.index];
      continue;
    }
    const Renderer& renderer = renderers_[e.index];
    // Only sources whose renderer was added with exactly the kept type are handed out unrendered;
    // a null keep renders all.
    if (keep != nullptr && renderer.type != nullptr && *renderer.type == *keep) {
      r.source = e.source;
      r.source_type = renderer.type;
    } else {
      // Made for each reading: the store keeps the record it is made from, not the text.
      r.content = renderer.render(e.source.get());
    }
  }
  return out;
}

std::vector<AccountHisRecordGroup> AccountHisStore::GroupRecords(std::vector<AccountHisRecord> records, int mode,
                                                                 AccountHisPredicate predicate) {
  std::vector<AccountHisRecordGroup> groups;
  for (auto& r : Filter(std::move(records), predicate)) {
    // Only mode 2 splits by day; any other mode puts all records in one group with day 0. A new
    // group starts whenever the day changes, so records out of time order can give two groups for
    // one day.
    int64_t day = mode == 2 ? DayStart(r.time) : 0;
    if (groups.empty() || groups.back().day != day) groups.push_back(AccountHisRecordGroup{day, {}});
    groups.back().records.push_back(std::move(r));
  }
  return groups;
}

std::vector<AccountHisRecord> AccountHisStore::SelectRecords(std::vector<AccountHisRecord> records, int /*mode*/,
                                                             AccountHisPredicate predicate) {
  return Filter(std::move(records), predicate);
}

uint32_t AccountHisStore::IndexOf(std::size_t at) {
  // The largest index handed out is one below the uint32 maximum.
  if (at >= std::numeric_limits<uint32_t>::max()) throw std::length_error("account history: too many records");
  return static_cast<uint32_t>(at);
}

void AccountHisStore::Append(AccountHisRecord record) {
  std::lock_guard<std::mutex> lock(mutex_);
  const uint32_t index = IndexOf(texts_.size());
  texts_.push_back(std::move(record.content));
  // Should this throw, the text above is left unread: no entry names it.
  records_.push_back(Entry{record.time, record.kind, index, nullptr});
}

void AccountHisStore::AppendDeferred(int64_t time, int32_t kind, std::shared_ptr<const void> source, Render render,
                                     const std::type_info* type) {
  if (!source || !render) throw std::invalid_argument("account history: a deferred record needs a source and a renderer");
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t at = 0;
  while (at < renderers_.size() && (renderers_[at].render != render || renderers_[at].type != type)) ++at;
  if (at == renderers_.size()) renderers_.push_back(Renderer{render, type});
  records_.push_back(Entry{time, kind, IndexOf(at), std::move(source)});
}

void AccountHisStore::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  // All three are cleared together because entries hold indices into texts_ and renderers_.
  records_.clear();
  texts_.clear();
  renderers_.clear();
}

}  // namespace future
}  // namespace ostrel
