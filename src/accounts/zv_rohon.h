#pragma once

#include <string>

#include "accounts/zv_base_account.h"

namespace Zelvar2 {

// The asset-management counter account (login backend 5); no settlement confirmation.
class ZvRohon : public ZvBaseAccount {
 public:
  ZvRohon(const std::string& td_url, const std::string& broker_id, const std::string& app_id,
          const std::string& auth_code, const std::string& user_name, const std::string& password,
          int default_trading_unit);

  void Login() override;
};

}  // namespace Zelvar2
