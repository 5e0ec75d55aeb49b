#pragma once

// Live accounts whose login goes straight to a broker's trading counter: ZvCtp (CTP-style
// counter, login backend 0) and ZvRohon (asset-management counter, backend 5).

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "accounts/zv_base_account.h"

namespace Zelvar2 {

class ZvCtp : public ZvBaseAccount {
 public:
  ZvCtp(const std::string& td_url, const std::string& broker_id, const std::string& app_id,
        const std::string& auth_code, const std::string& user_name, const std::string& password,
        int default_trading_unit);

  void Login() override;

  // Long and short margin ratios of `symbol`, queried from the counter when the store has no
  // Rate record for it yet; a failed query is reported through `notify`.
  std::vector<double> GetMarginRate(std::shared_ptr<ostrel::ZvApi> api, const std::string& symbol,
                                    std::function<void(const std::string&)> notify);
  // [long ratio, short ratio] of the record's latest version (NaN for a missing entry).
  static std::vector<double> GetRates(std::shared_ptr<ostrel::ContentNode<ostrel::future::Rate>> rate);
};

// The login command both counter kinds send (backend and product tag differ).
std::shared_ptr<ostrel::future::ReqLogin> CounterLogin(int32_t backend, const std::string& product_info,
                                                       const std::string& td_url, const std::string& broker_id,
                                                       const std::string& app_id, const std::string& auth_code,
                                                       const std::string& user_name, const std::string& password);

}  // namespace Zelvar2
