#pragma once

// The core's built-in broker counters. Counter accounts (CTP-style, login backend 0; Rohon-style,
// backend 5; the relay, backend 3) log in against accounts registered in the local users file
// (tools/zvuser counter add <kind> <broker> <account>), then trade on the one venue.
//
// Users file section read here (passwords and auth codes as salted PBKDF2-SHA256 hashes only):
//   "counters": {"<kind>": {"<broker id>": {"<account>": {
//       "kdf": "pbkdf2_sha256", "iterations": N, "salt": "<hex>", "hash": "<hex>",
//       "app_id": "<text>", "auth_salt": "<hex>", "auth_hash": "<hex>"}}}}
// with <kind> "ctp", "rohon" or "relay" (the relay's accounts carry no app id or auth code).

#include <map>
#include <string>
#include <vector>

namespace ostrel {
namespace counters {

// The front address of our own counters. An empty front address selects them too; any other
// address fails the login with a text naming it.
constexpr const char* kCounterFrontUrl = "ostrel://counter";

// Relay logins carry this product tag; the other backend-3 logins (simulated-trading service)
// do not.
constexpr const char* kRelayProductInfo = "HALVEX_ZV_1.0";

// One entry of the broker table: the systems the broker serves and its trading front address.
struct BrokerEntry {
  std::vector<std::string> category;
  std::string url;
};

// Every broker id our counters serve (any kind, read afresh from the users file), each with
// category ["ZV"] and url kCounterFrontUrl. Empty when the file is missing or unreadable.
std::map<std::string, BrokerEntry> BuiltInBrokers();

}  // namespace counters
}  // namespace ostrel
