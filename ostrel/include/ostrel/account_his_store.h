#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <typeinfo>
#include <vector>

namespace ostrel {
namespace future {

// One entry of an account's history: kind 3 = a trade, 8 = a daily account snapshot; `content`
// is the record as JSON text.
struct AccountHisRecord {
  int64_t time = 0;  // ns since the epoch
  int32_t kind = 0;
  std::string content;
  // Set by GetRecordsKeeping only: the record a deferred entry's text is made from, and its type.
  std::shared_ptr<const void> source = nullptr;
  const std::type_info* source_type = nullptr;
};

// Records of one day.
struct AccountHisRecordGroup {
  int64_t day = 0;  // ns since the epoch of the day's start (UTC+8)
  std::vector<AccountHisRecord> records;
};

using AccountHisPredicate = std::function<bool(const AccountHisRecord&, const AccountHisRecord&)>;

// The accounts' history, filled by the trading venue (trades and trading-day rolls).
class AccountHisStore {
 public:
  virtual ~AccountHisStore() = default;

  // Every record with start <= time <= end, in history order.
  virtual std::vector<AccountHisRecord> GetRecords(int64_t start, int64_t end);
  // The same, but a deferred record made from a `type` comes with its source (and no text), for
  // a reader that would only parse the text back.
  std::vector<AccountHisRecord> GetRecordsKeeping(int64_t start, int64_t end, const std::type_info& type);
  // The records of `records` for which predicate(previous record kept, record) holds (the first
  // is compared with itself), in order, grouped by calendar day at UTC+8 (`mode` 2; other modes: one group).
  virtual std::vector<AccountHisRecordGroup> GroupRecords(std::vector<AccountHisRecord> records, int mode,
                                                          AccountHisPredicate predicate);
  // The records of `records` for which the predicate holds, in order (`mode` is accepted for
  // compatibility and does not change the result).
  virtual std::vector<AccountHisRecord> SelectRecords(std::vector<AccountHisRecord> records, int mode,
                                                      AccountHisPredicate predicate);

  void Append(AccountHisRecord record);
  // A record whose content is render(source), made whenever it is read.
  using Render = std::string (*)(const void* source);
  // `type`: what `source` points to, when the caller names it.
  void AppendDeferred(int64_t time, int32_t kind, std::shared_ptr<const void> source, Render render,
                      const std::type_info* type = nullptr);
  void Clear();

 private:
  // One entry in 32 bytes (one is kept per fill): a record appended whole keeps its text in
  // `texts_`; a deferred one keeps its source and the index of its renderer and type.
  struct Entry {
    int64_t time = 0;
    int32_t kind = 0;
    uint32_t index = 0;                  // in texts_ (no source) or renderers_ (a source)
    std::shared_ptr<const void> source;  // what the content is made from, when set
  };
  struct Renderer {
    Render render = nullptr;
    const std::type_info* type = nullptr;  // of the sources, when named
  };
  // The records of [start, end]; deferred ones of type `keep` (when given) come with their source.
  std::vector<AccountHisRecord> Read(int64_t start, int64_t end, const std::type_info* keep);
  // `at` as an entry's index; std::length_error past 32 bits.
  static uint32_t IndexOf(std::size_t at);

  mutable std::mutex mutex_;
  std::vector<Entry> records_;
  std::vector<std::string> texts_;
  std::vector<Renderer> renderers_;  // a few: one per call site
};

}  // namespace future
}  // namespace ostrel
