/*
 * Logs a ZvRohon account in. SendLogin sends the counter login command and waits for it, then the
 * core runs until the login snapshot is ready, and only then is the account bound to the user.
 * Unlike ZvCtp, no settlement confirmation is requested.
 */
#include "accounts/zv_rohon.h"

#include <stdexcept>

#include "accounts/zv_ctp.h"
#include "common/common.h"

namespace Zelvar2 {

namespace {
constexpr int32_t kRohonBackend = 5;
}  // namespace

ZvRohon::ZvRohon(const std::string& td_url, const std::string& broker_id, const std::string& app_id,
                 const std::string& auth_code, const std::string& user_name, const std::string& password,
                 int default_trading_unit) {
  user_key = user_name;
  req_login =
      CounterLogin(kRohonBackend, "eizcbb_myjwyj_26", td_url, broker_id, app_id, auth_code, user_name, password);
  account_kind = kAccountKindRohon;
  EnableTradingUnit(default_trading_unit);
}

void ZvRohon::Login() {
  if (!auth) throw std::runtime_error("ZvApi 实例未正确初始化.");
  SendLogin(FreshLogin(*req_login));
  WaitLoginReady();
  // Only an account the counter accepted is bound to the user.
  BindAccountIfNeeded(auth, req_login->user_name);
}

}  // namespace Zelvar2
