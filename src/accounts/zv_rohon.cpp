#include "accounts/zv_rohon.h"

#include <stdexcept>

#include "accounts/zv_account.h"
#include "accounts/zv_ctp.h"
#include "common/common.h"

namespace Zelvar2 {

namespace {
constexpr long kSyncWaitMs = 60000;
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
  BindAccountIfNeeded(auth, req_login->user_name);
  auto login = FreshLogin(*req_login);
  ZvSyncRequest(Core(), login, kSyncWaitMs);
  if (login->result_code != 0) throw std::runtime_error("用户登录失败, " + login->error_msg);
  ostrel::NodeDb& db = Store();
  const std::string key = user_key;
  RunUntilReady(Core(), [&db, key] { return LoginContentReady(db, key); }, 60);
}

}  // namespace Zelvar2
