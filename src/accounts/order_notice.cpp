/*
 * Builds the console notice texts for an account's order traffic, and the ids of orders the
 * account records locally after a refusal. OrderNoticeText reads an order node's previous,
 * published and latest versions and returns text only when remaining volume or status changed.
 * Enum fields are turned into names through the shared field mapping tables. The other builders
 * join fixed phrases with the caller's key, id and message.
 */
#include "accounts/order_notice.h"

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "common/field_mapping.h"

namespace Zelvar2 {

namespace {

// The table's name for `value`, or "" when it has none.
template <class E>
const char* NameOrEmpty(const FieldMapping<E>& table, int32_t value) {
  // The int is cast to the enum before lookup. A value that is not a key of the table yields ""
  // rather than an error.
  auto it = table.mapping.find(static_cast<E>(value));
  return it == table.mapping.end() ? "" : it->second;
}

// printf "%f" of any double, however long.
std::string FixedSix(double value) {
  char small[64];
  // snprintf returns the length the full text needs. For example, 1e300 prints 301 integer digits
  // plus ".000000", which exceeds the 64-byte buffer. The second pass then allocates n+1 bytes for
  // the terminator and trims that byte away.
  int n = std::snprintf(small, sizeof small, "%f", value);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(&big[0], big.size(), "%f", value);
  big.resize(static_cast<size_t>(n));
  return big;
}

}  // namespace

std::optional<std::string> OrderNoticeText(const std::string& user_key,
                                           const ostrel::ContentNode<ostrel::future::Order>& node) {
  const auto latest = node.latest;
  // A missing latest version, meaning a deleted order, or an order of another account produces no
  // notice.
  if (!latest || latest->_user_key != user_key) return std::nullopt;
  const auto prev = node.prev_snapshot;
  // When no previous version exists, a notice is always made. Otherwise only a change of
  // volume_left or status produces one, so updates that touch other fields stay silent.
  if (prev && prev->volume_left == latest->volume_left && prev->status == latest->status) return std::nullopt;
  // The published snapshot is preferred for the order fields, and latest stands in while nothing
  // is published yet.
  const auto snap = node.snapshot ? node.snapshot : latest;

  std::string text = "通知: 账户 ";
  text += user_key;
  text += ", 订单号:";
  text += snap->order_id;
  text += ", 合约代码:";
  text += snap->exchange_id;
  text += ".";
  text += snap->instrument_id;
  text += ", 开平:";
  text += NameOrEmpty(g_offset_mapping, snap->offset);
  text += ", 方向:";
  text += NameOrEmpty(g_direction_mapping, snap->direction);
  text += ", 委托数量:";
  text += std::to_string(snap->volume_orign);
  text += ", 未成交数量:";
  text += std::to_string(snap->volume_left);
  text += ", 价格:";
  text += FixedSix(snap->limit_price);
  text += ", 状态:";
  text += NameOrEmpty(g_order_status, latest->status);
  if (!snap->last_msg.empty()) {
    text += ", 信息:";
    text += latest->last_msg;
  }
  return text;
}

std::string InsertFailureNotice(const std::string& user_key, const std::string& order_id, const std::string& msg) {
  return "通知: 账户:" + user_key + " 下单失败, 委托单编号:" + order_id + ", " + msg;
}

std::string StockInsertFailureNotice(const std::string& order_id, const std::string& msg) {
  return "通知: 下单失败, 委托单ID:" + order_id + ", " + msg;
}

std::string StockCancelFailureNotice(const std::string& order_id, const std::string& msg) {
  return "通知: 撤单失败, 委托单号:" + order_id + ", " + msg;
}

std::string ConnectedNotice(const std::string& user_key) {
  return "通知: 账户 " + user_key + " 与交易服务器的网络连接已建立.";
}

std::string ServerNotice(const std::string& user_key, const std::string& content) {
  return "通知: 账户 " + user_key + " " + content;
}

std::string AccountAddressText(const void* account) {
  return std::to_string(reinterpret_cast<uintptr_t>(account));
}

std::string NextLocalOrderId(const void* account) {
  static std::atomic<uint64_t> counter{0};
  // Relaxed ordering is enough because only uniqueness of n matters. Adding 1 makes the first id
  // end in 1.
  const uint64_t n = counter.fetch_add(1, std::memory_order_relaxed) + 1;
  return "zelvar2|" + AccountAddressText(account) + "|" + std::to_string(n);
}

}  // namespace Zelvar2
