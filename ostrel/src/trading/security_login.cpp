/*
 * Decides whether a login may proceed, returning the empty string to accept or the reason to
 * refuse. CheckServiceLogin runs the shared checks in order: front URL (empty accepted), broker,
 * non-empty key, a token that resolves to a user, and a key equal to that user plus the suffix.
 * The futures and securities checks choose which URL, broker and suffix apply.
 */
#include "security_login.h"

#include "ostrel/halvex_id.h"
#include "ostrel/security.h"
#include "record_store/commands.h"

namespace ostrel {
namespace trading {

std::string CheckServiceLogin(const std::string& key, const std::string& token, const std::string& front_url,
                              const char* own_front_url, const std::string& broker_id, const char* own_broker,
                              const std::string& key_suffix) {
  if (!front_url.empty() && front_url != own_front_url) {
    return "登录失败: 交易服务器地址 \"" + front_url + "\" 不受支持, 请留空 _td_url 以使用内置的模拟交易服务.";
  }
  if (broker_id != own_broker) return "登录失败: 不支持的期货公司 \"" + broker_id + "\".";
  if (key.empty()) return "登录失败: 账户为空.";
  const std::string user_id = UserOfAccessToken(token);
  if (user_id.empty()) return "登录失败: 用户认证信息无效或已过期, 请重新登录 Halvex 账户.";
  if (key != user_id + key_suffix) return "登录失败: 账户 " + key + " 不属于当前登录的 Halvex 用户.";
  return std::string();
}

std::string CheckBackend3Login(const future::ReqLogin& login, double& initial_balance, const LoginCheck& relay) {
  // Only relay accounts can set initial_balance; service accounts leave it untouched here.
  if (login.broker_id != kRxBrokerId) {
    if (!relay) return "登录失败: 期货公司 \"" + login.broker_id + "\" 的中继账户暂不可用.";
    return relay(login, initial_balance);
  }
  return CheckServiceLogin(login.user_key, login.access_token, login.front_url, kRxFrontUrl, login.broker_id,
                           kRxBrokerId, "");
}

std::string CheckSecurityLogin(const security::ReqLogin& login) {
  // Any backend but the stock one is refused before the token is examined.
  if (login.backend != kRxStockBackend) {
    return "登录失败: 不支持的登录方式 " + std::to_string(login.backend) + ".";
  }
  return CheckServiceLogin(login.user_key, login.access_token, login.front_url, kRxStockFrontUrl, login.broker_id,
                           kRxStockBrokerId, kRxStockKeySuffix);
}

}  // namespace trading
}  // namespace ostrel
