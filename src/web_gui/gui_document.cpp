#include "web_gui/gui_document.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cmath>
#include <cstring>
#include <mutex>

#include "ostrel/time.h"
#include "web_gui/web_data.h"

namespace Zelvar2 {

namespace {

template <class T>
bool OfAccount(const std::shared_ptr<const T>& record, const std::string& key) {
  return record && record->_user_key == key;
}

// Equal by the kind of `now`; a leaf of another kind in `last` counts as changed.
bool SameLeaf(const rapidjson::Value& last, const rapidjson::Value& now) {
  if (now.IsString()) {
    return last.IsString() && std::strcmp(last.GetString(), now.GetString()) == 0;
  }
  if (now.IsDouble()) {
    if (!last.IsNumber()) return false;
    return std::fabs(last.GetDouble() - now.GetDouble()) < 0.000001;
  }
  if (now.IsInt64()) return last.IsInt64() && last.GetInt64() == now.GetInt64();
  if (now.IsUint64()) return last.IsUint64() && last.GetUint64() == now.GetUint64();
  if (now.IsBool()) return last.IsTrue() == now.IsTrue();
  return true;
}

}  // namespace

GuiDocument::GuiDocument(GuiSource source) : source_(std::move(source)) {
  const std::string key = source_.account_key;
  std::lock_guard<std::recursive_mutex> lock(source_.db->mutex());
  order_view_ = source_.db->CreateView<ostrel::future::Order>(
      [key](const std::shared_ptr<const ostrel::future::Order>& r) { return OfAccount(r, key); },
      [](const std::shared_ptr<const ostrel::future::Order>& r) { return r->order_id; });
  trade_view_ = source_.db->CreateView<ostrel::future::Trade>(
      [key](const std::shared_ptr<const ostrel::future::Trade>& r) { return OfAccount(r, key); },
      [](const std::shared_ptr<const ostrel::future::Trade>& r) { return r->exchange_trade_id + "|" + r->aux_order_id; });
  position_view_ = source_.db->CreateView<ostrel::future::Position>(
      [key](const std::shared_ptr<const ostrel::future::Position>& r) { return OfAccount(r, key); },
      [](const std::shared_ptr<const ostrel::future::Position>& r) { return r->exchange_id + "." + r->instrument_id; });
}

void GuiDocument::SetReport(std::shared_ptr<ProfitReport> report) { report_ = std::move(report); }

void GuiDocument::Forget(const std::string& connection_id) { last_documents_.erase(connection_id); }

void GuiDocument::BuildDocument(rapidjson::Document& out) {
  const auto& service = source_.backtest_service;
  WebData data;
  data.action.mode = service ? "backtest" : "run";
  data.action.md_url_status = true;
  data.action.user_name = source_.user_name;
  data.action.file_path = source_.file_path;
  data.action.file_name = source_.file_name;
  ActionAccounts header;
  header.md_url_status = true;
  header.account_key = source_.user_key;
  header.account_name = source_.user_name;
  header.account_id = source_.user_name;
  header.account_type = "FUTURE";
  data.action.accounts[source_.account_key] = header;
  data.subscribed = source_.registry ? source_.registry->GetContent() : std::vector<SubscribedContent>();

  WebDataSerializer writer;
  bool finished = false;
  {
    // The records, the views and the nodes' versions change only under this lock.
    std::lock_guard<std::recursive_mutex> lock(source_.db->mutex());
    WebTrade& trade = data.trade[source_.account_key];
    const auto& accounts = source_.db->NodeMap<ostrel::future::Account>();
    auto it = accounts.find(source_.account_key + "|0|CNY");
    trade.accounts["CNY"] = it == accounts.end() ? nullptr : it->second;
    trade.orders = order_view_->impl->records;
    trade.trades = trade_view_->impl->records;
    trade.positions = position_view_->impl->records;

    const int64_t now = service ? service->GetCurrentDateTime() : ostrel::NowAsEpochNano();
    WebTrade& snapshot = data.snapshots[std::to_string(now)];
    snapshot.accounts = trade.accounts;
    snapshot.positions = trade.positions;
    if (service) {
      data.backtest.start_dt = service->start_dt;
      data.backtest.end_dt = service->end_dt;
      data.backtest.current_dt = service->GetCurrentDateTime();
      finished = service->GetStatus() == ostrel::md::BackTestService::kFinished;
    }
    writer.FromVar(data);
  }
  out.Swap(*writer.document);

  if (finished) {
    rapidjson::Value stat;
    if (report_) {
      WebDataSerializer report_writer;
      report_writer.FromVar(*report_);
      stat.CopyFrom(*report_writer.document, out.GetAllocator());
    }
    // Built from tokens: an account key holding "/" or "~" stays one member name.
    rapidjson::Pointer path = rapidjson::Pointer()
                                  .Append("trade", 5)
                                  .Append(source_.account_key.data(),
                                          static_cast<rapidjson::SizeType>(source_.account_key.size()))
                                  .Append("accounts", 8)
                                  .Append("CNY", 3)
                                  .Append("_zelvar_stat", 12);
    path.Set(out, stat);
  }
}

std::string GuiDocument::GetLatestDiff(const std::string& connection_id) {
  auto now = std::make_shared<rapidjson::Document>();
  BuildDocument(*now);
  return GetLatestDiff(connection_id, now);
}

std::string GuiDocument::GetLatestDiff(const std::string& connection_id, const DocumentPtr& now) {
  if (pass_document_ != now) {
    pass_document_ = now;
    pass_frames_.clear();
  }
  DocumentPtr& last = last_documents_[connection_id];
  // Pages that were sent the same document get the same frame: it is made once per pass.
  auto memo = pass_frames_.find(last);
  if (memo == pass_frames_.end()) {
    static const rapidjson::Value kNull;
    rapidjson::Document diff;
    MergeDiff(last ? static_cast<const rapidjson::Value&>(*last) : kNull, *now, diff);
    std::string frame;
    if (!diff.IsNull()) {
      rapidjson::Document wrapper;
      rapidjson::Pointer("/aid").Set(wrapper, "rtn_data");
      rapidjson::Pointer("/data/0").Set(wrapper, diff);
      frame = ToString(wrapper);
    }
    memo = pass_frames_.emplace(last, std::move(frame)).first;
  }
  if (!memo->second.empty()) last = now;  // shared, never changed once built
  return memo->second;
}

void GuiDocument::GetPath(const rapidjson::Value& value, const rapidjson::Pointer& path,
                          std::vector<rapidjson::Pointer>& out) {
  if (value.IsObject()) {
    for (const auto& member : value.GetObject()) {
      // A name token: never read as an array index, whatever its text.
      rapidjson::Pointer::Token token{member.name.GetString(), member.name.GetStringLength(),
                                      rapidjson::kPointerInvalidIndex};
      GetPath(member.value, path.Append(token), out);
    }
  } else if (value.IsArray()) {
    for (rapidjson::SizeType i = 0; i < value.Size(); ++i) GetPath(value[i], path.Append(i), out);
  } else {
    out.push_back(path);
  }
}

namespace {

// The member of `last` named like `name`. Documents of one writer keep their members in one
// order and their names unique, so the member after the last one found is tried first: an
// inserted or removed map entry costs one search, not one per later member.
const rapidjson::Value* MemberOf(const rapidjson::Value& last, const rapidjson::Value& name,
                                 rapidjson::Value::ConstMemberIterator& cursor) {
  if (cursor != last.MemberEnd() && cursor->name == name) return &(cursor++)->value;
  const auto it = last.FindMember(name);
  if (it == last.MemberEnd()) return nullptr;
  cursor = it + 1;
  return &it->value;
}

// Writes into `out` the changed leaves of `now` against `last` (null: missing), as the leaf
// pointers of `now` resolved in `last` would find them; true when anything was written.
bool DiffInto(const rapidjson::Value* last, const rapidjson::Value& now, rapidjson::Value& out,
              rapidjson::Document::AllocatorType& alloc) {
  if (now.IsObject()) {
    rapidjson::Value result(rapidjson::kObjectType);
    // A member name resolves in an object only, never as an array index.
    const bool in_object = last != nullptr && last->IsObject();
    rapidjson::Value::ConstMemberIterator cursor;
    if (in_object) cursor = last->MemberBegin();
    for (auto m = now.MemberBegin(); m != now.MemberEnd(); ++m) {
      rapidjson::Value sub;
      if (DiffInto(in_object ? MemberOf(*last, m->name, cursor) : nullptr, m->value, sub, alloc)) {
        result.AddMember(rapidjson::Value(m->name, alloc), sub, alloc);
      }
    }
    if (result.MemberCount() == 0) return false;
    out = result;
    return true;
  }
  if (now.IsArray()) {
    rapidjson::Value result(rapidjson::kArrayType);
    for (rapidjson::SizeType i = 0; i < now.Size(); ++i) {
      const rapidjson::Value* before = nullptr;
      if (last != nullptr && last->IsArray() && i < last->Size()) {
        before = &(*last)[i];
      } else if (last != nullptr && last->IsObject()) {
        // An index token resolves in an object by its decimal text.
        const std::string name = std::to_string(i);
        const auto it = last->FindMember(rapidjson::StringRef(name.data(), name.size()));
        if (it != last->MemberEnd()) before = &it->value;
      }
      rapidjson::Value sub;
      if (!DiffInto(before, now[i], sub, alloc)) continue;
      while (result.Size() < i) result.PushBack(rapidjson::Value(), alloc);  // unchanged elements
      result.PushBack(sub, alloc);
    }
    if (result.Size() == 0) return false;
    out = result;
    return true;
  }
  if (now.IsNull()) return false;
  if (last != nullptr && SameLeaf(*last, now)) return false;
  out.CopyFrom(now, alloc);
  return true;
}

}  // namespace

void GuiDocument::MergeDiff(const rapidjson::Value& last, const rapidjson::Value& now, rapidjson::Document& diff) {
  rapidjson::Value out;
  // `out` lives in the diff's allocator: only the root value is swapped in.
  if (DiffInto(&last, now, out, diff.GetAllocator())) static_cast<rapidjson::Value&>(diff).Swap(out);
}

std::string GuiDocument::ToString(const rapidjson::Value& value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  value.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace Zelvar2
