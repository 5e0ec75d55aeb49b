#include "ostrel/account_his_store.h"

#include <algorithm>
#include <stdexcept>

#include "ostrel/time.h"

namespace ostrel {
namespace future {
namespace {

constexpr int64_t kDayNs = 86400LL * 1000000000LL;
constexpr int64_t kUtc8Ns = 8LL * 3600LL * 1000000000LL;

int64_t DayStart(int64_t t) { return FloorDiv(t + kUtc8Ns, kDayNs) * kDayNs - kUtc8Ns; }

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
    if (e.record.time < start || e.record.time > end) continue;
    out.push_back(e.record);
    if (!e.source) continue;
    if (keep != nullptr && e.type != nullptr && *e.type == *keep) {
      out.back().source = e.source;
      out.back().source_type = e.type;
    } else {
      // Made for each reading: the store keeps the record it is made from, not the text.
      out.back().content = e.render(e.source.get());
    }
  }
  return out;
}

std::vector<AccountHisRecordGroup> AccountHisStore::GroupRecords(std::vector<AccountHisRecord> records, int mode,
                                                                 AccountHisPredicate predicate) {
  std::vector<AccountHisRecordGroup> groups;
  for (auto& r : Filter(std::move(records), predicate)) {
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

void AccountHisStore::Append(AccountHisRecord record) {
  std::lock_guard<std::mutex> lock(mutex_);
  records_.push_back(Entry{std::move(record), nullptr, nullptr, nullptr});
}

void AccountHisStore::AppendDeferred(int64_t time, int32_t kind, std::shared_ptr<const void> source, Render render,
                                     const std::type_info* type) {
  if (!source || !render) throw std::invalid_argument("account history: a deferred record needs a source and a renderer");
  std::lock_guard<std::mutex> lock(mutex_);
  AccountHisRecord record;
  record.time = time;
  record.kind = kind;
  records_.push_back(Entry{std::move(record), std::move(source), render, type});
}

void AccountHisStore::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  records_.clear();
}

}  // namespace future
}  // namespace ostrel
