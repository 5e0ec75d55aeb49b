#pragma once

#include <memory>
#include <string>
#include <vector>

#include "accounts/zv_base_account.h"
#include "fake_core.h"

namespace accounts_test {

// An account of any kind but the local simulated one, logged in by hand.
class PlainAccount : public Zelvar2::ZvBaseAccount {
 public:
  explicit PlainAccount(const std::string& key, int kind = Zelvar2::kAccountKindRx) {
    user_key = key;
    account_kind = kind;
    req_login = std::make_shared<ostrel::future::ReqLogin>();
    req_login->backend = 3;
  }
  void Login() override {}
};

// A notification printer that keeps what it is given.
struct Printed {
  std::vector<std::string> lines;
  Zelvar2::NotifyFunction fn() {
    return [this](const std::string& text) { lines.push_back(text); };
  }
};

inline ostrel::future::Order MakeOrder(const std::string& key, const std::string& id) {
  ostrel::future::Order o;
  o._user_key = key;
  o.order_id = id;
  o.exchange_id = "SHFE";
  o.instrument_id = "cu2201";
  o.direction = 0;
  o.offset = 0;
  o.price_type = 0;
  o.limit_price = 70000;
  o.volume_orign = 2;
  o.volume_left = 2;
  o.volume_condition = 0;
  o.time_condition = 3;
  o.status = 1;
  return o;
}

}  // namespace accounts_test
