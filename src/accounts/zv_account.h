#pragma once

// The live futures account reached through the trading relay: bound to the logged-in user, its
// front address looked up by broker when none was given, settlement confirmed after the login.

#include <memory>
#include <string>

#include "accounts/zv_base_account.h"

namespace Zelvar2 {

class ZvAccount : public ZvBaseAccount {
 public:
  ZvAccount(const std::string& broker_id, const std::string& account_id, const std::string& password,
            int default_trading_unit, const std::string& td_url);

  void Login() override;
};

// Helpers shared by the live account kinds.
// True when the store holds the account's LoginContent with both ready flags in its snapshot.
bool LoginContentReady(ostrel::NodeDb& db, const std::string& key);
// Binds `account` to the user of `user` (through ZvHttpClient) unless the identity client already
// reports it bound.
void BindAccountIfNeeded(const std::shared_ptr<ZvAuth>& user, const std::string& account);
// A fresh copy of `login` to hand to the core (a command object is never sent twice).
std::shared_ptr<ostrel::future::ReqLogin> FreshLogin(const ostrel::future::ReqLogin& login);

}  // namespace Zelvar2
