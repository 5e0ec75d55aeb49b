#pragma once

// The venue's simulated-trading service: one simulated futures account (login backend 3,
// broker kRxBrokerId) and one simulated securities account (securities login, command 10001,
// backend 1, broker kRxStockBrokerId) for every user of the identity service. A login is
// admitted only with an access token of the account's own user (ostrel::UserOfAccessToken),
// at an empty front address or the service's own gateway below; any other address is refused
// with a text naming it.
//
// Securities accounts trade stocks and funds of SSE and SZSE (commands 10002, 10003) under the
// rules of a mainland stock account: buys in lots of kSecurityLot shares, shares bought today
// sellable from the next trading day on, limit prices inside the day's price limits, a
// commission of kSecurityCommissionRate of the amount with the instrument's `commission` as
// its minimum (kSecurityMinCommission when the instrument has none), and stamp duty of
// kSecurityStampDutyRate on stock sells. Records: account `key|CNY`, positions `key|symbol`,
// orders `key|order_id`, trades under their venue-wide unique `exchange_trade_id`.

#include <cstdint>

namespace ostrel {
namespace trading {

constexpr int32_t kRxBackend = 3;
constexpr int32_t kRxStockBackend = 1;
constexpr const char* kRxBrokerId = "Rexano模拟";
constexpr const char* kRxStockBrokerId = "Rexano股票模拟";
constexpr const char* kRxFrontUrl = "wss://rx-sim.zelvar2.local/trade";
constexpr const char* kRxStockFrontUrl = "wss://rx-stock-sim.zelvar2.local/trade";
// A user's securities account key: the user id followed by this text.
constexpr const char* kRxStockKeySuffix = "-sim-securities";

constexpr int32_t kSecurityLot = 100;
constexpr double kSecurityCommissionRate = 0.00025;
constexpr double kSecurityMinCommission = 5.0;
constexpr double kSecurityStampDutyRate = 0.0005;

}  // namespace trading
}  // namespace ostrel
