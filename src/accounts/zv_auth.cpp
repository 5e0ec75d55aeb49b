#include "accounts/zv_auth.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "common/common.h"
#include "ostrel/halvex_id.h"
#include "structlog/structlog.h"

namespace Zelvar2 {

const char* const kIdentityClientId = "halvex_zv";

std::string IdentityClientSecret() {
  const char* secret = std::getenv("ZELVAR2_CLIENT_SECRET");
  return secret ? std::string(secret) : std::string();
}

}  // namespace Zelvar2

ZvAuth::ZvAuth(const std::string& user_name, const std::string& password, const std::string& extra) {
  if (user_name.empty() || password.empty()) {
    throw std::invalid_argument("用户权限认证失败, 用户名或密码不能为空, 请输入正确的Halvex账户信息.");
  }
  RefuseNulInId(user_name, "user_name");
  // A pending field on the process-wide root logger, as the identity client expects. This runs
  // on the Python thread; no thread of the core logs through the root logger (the identity
  // client keeps no reference to it and the engine logs through its own copy), so nothing
  // assembles a record in it concurrently.
  structlog::Logger& root = structlog::Logger::Root();
  root.With("zelvar2", "");
  identity_client = ostrel::HalvexId::Create(root, Zelvar2::kIdentityClientId, Zelvar2::IdentityClientSecret(),
                                             extra, std::filesystem::path());
  std::string error;
  std::string extra_out;
  if (!identity_client->Login(user_name, password, &error, &extra_out)) {
    throw std::invalid_argument("用户权限认证失败. " + error);
  }
  access_token = identity_client->GetAccessToken();
  user_id = identity_client->GetUserId();
}
