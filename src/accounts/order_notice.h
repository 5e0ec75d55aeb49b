#pragma once

// Console notice texts of an account's trading traffic, and the ids of locally made orders.

#include <optional>
#include <string>

#include "record_store/content_node.h"
#include "record_store/future_records.h"

namespace Zelvar2 {

// The text of the order notice for a changed order node of the account `user_key`; nothing when
// the order is not the account's, is deleted, or kept its remaining volume and status since the
// previous published update. Fields come from the published version (`snapshot`, or `latest`
// while none is published); status and message from `latest`. Unnamed enum values give "".
std::optional<std::string> OrderNoticeText(const std::string& user_key,
                                           const ostrel::ContentNode<ostrel::future::Order>& node);

// "通知: 账户:<key> 下单失败, 委托单编号:<id>, <msg>"
std::string InsertFailureNotice(const std::string& user_key, const std::string& order_id, const std::string& msg);
// "通知: 下单失败, 委托单ID:<id>, <msg>"
std::string StockInsertFailureNotice(const std::string& order_id, const std::string& msg);
// "通知: 撤单失败, 委托单号:<id>, <msg>"
std::string StockCancelFailureNotice(const std::string& order_id, const std::string& msg);
// "通知: 账户 <key> 与交易服务器的网络连接已建立."
std::string ConnectedNotice(const std::string& user_key);
// "通知: 账户 <key> <content>"
std::string ServerNotice(const std::string& user_key, const std::string& content);

// The account object's address in decimal: the name of its view callbacks.
std::string AccountAddressText(const void* account);

// A fresh id for an order the account records itself after a refusal: "zelvar2|<address>|<n>",
// with n counting for the whole process, so no refusal ever replaces an earlier one's record.
std::string NextLocalOrderId(const void* account);

}  // namespace Zelvar2
