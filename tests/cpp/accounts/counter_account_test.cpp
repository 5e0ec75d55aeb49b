// The live account kinds on our core: ZvCtp, ZvRohon and the relay account ZvAccount log in to
// the built-in counters, bind the account to the user, confirm the settlement where they should,
// and ZvCtp answers margin-rate queries.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "../trading/counter_users.h"
#include "accounts/zv_account.h"
#include "accounts/zv_auth.h"
#include "accounts/zv_ctp.h"
#include "accounts/zv_rohon.h"
#include "common/common.h"
#include "ostrel/halvex_id.h"
#include "ostrel/test_control.h"
#include "ostrel/time.h"

namespace fu = ostrel::future;

namespace {

// Stands for a ratio the rate record does not give; checks use std::isnan, since NaN never
// compares equal.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Each test starts with reset test state, a clock fixed at one mocked time, a fresh core and one
// auth, and journalling on so the sent commands can be read back. TearDown stops the core and
// undoes the clock and state.
class CounterAccounts : public ::testing::Test {
 protected:
  void SetUp() override {
    ostrel::testing::ResetAll();
    ostrel::MockDateTime(ostrel::StringToEpochNano("2024-06-12 10:00:00"));
    core = ostrel::ZvApi::Create(ostrel::ZvApiOptions{}, nullptr);
    auth = std::make_shared<ZvAuth>("alice", "pw", "");
    ostrel::testing::SetJournalEnabled(true);
  }
  void TearDown() override {
    core->Stop();
    ostrel::MockDateTime(0);
    ostrel::testing::ResetAll();
  }
  void LogIn(Zelvar2::ZvBaseAccount& account) {
    account.SetApi(core);
    account.SetAuth(auth);
    account.Login();
    ostrel::SyncRequest(core, std::make_shared<ostrel::md::SubscribeQuote>());  // lets requests sent last arrive
  }
  // JSON texts of the journalled commands of `code`.
  static std::vector<std::string> Sent(int32_t code) {
    // Journal entries are filtered by code only, in sending order: the tests read code 1 as
    // logins, 6 as settlement confirmations and 13 as rate queries.
    std::vector<std::string> out;
    for (const auto& e : ostrel::testing::Journal()) {
      if (e.code == code) out.push_back(e.json);
    }
    return out;
  }
  // Returns what() of any std::exception that f throws, or an empty text when f returns, so that
  // an expected error can be compared with EXPECT_EQ.
  template <typename F>
  static std::string ErrorOf(F f) {
    try {
      f();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
  countertest::CounterUsers users;
  std::shared_ptr<ostrel::ZvApi> core;
  std::shared_ptr<ZvAuth> auth;
};

TEST_F(CounterAccounts, EachKindLogsInBindsTheAccountAndConfirmsTheSettlementWhereItShould) {
  Zelvar2::ZvCtp ctp("", "9999", "app1", "auth1", "c001", "cpw", 0);
  Zelvar2::ZvRohon rohon("ostrel://counter", "RH", "app2", "auth2", "r001", "rpw", 0);
  Zelvar2::ZvAccount relay("8888", "a001", "xpw", 0, "");
  struct Case {
    const char* name;
    Zelvar2::ZvBaseAccount* account;
    std::string backend;
    size_t confirmations;
  };
  // The expected login backend and confirmation count per kind: ctp sends backend 0 and one
  // confirmation, rohon backend 5 and none, relay backend 3 and one. Each account is unbound
  // before its login and bound after it.
  for (const Case& c : {Case{"ctp", &ctp, "\"backend\":0", 1}, Case{"rohon", &rohon, "\"backend\":5", 0},
                        Case{"relay", &relay, "\"backend\":3", 1}}) {
    SCOPED_TRACE(c.name);
    ostrel::testing::ClearJournal();
    EXPECT_FALSE(auth->identity_client->IsAccountBound(c.account->user_key));
    LogIn(*c.account);
    EXPECT_TRUE(auth->identity_client->IsAccountBound(c.account->user_key));
    const auto logins = Sent(1);
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_NE(logins[0].find(c.backend), std::string::npos) << logins[0];
    // The login JSON must hold no password or auth code of any of the three accounts.
    for (const char* secret : {"cpw", "rpw", "xpw", "auth1", "auth2"}) {
      EXPECT_EQ(logins[0].find(secret), std::string::npos) << logins[0];
    }
    EXPECT_EQ(Sent(6).size(), c.confirmations);
  }
  // The relay found its front through the broker table and keeps it.
  EXPECT_EQ(relay.req_login->front_url, "ostrel://counter");
}

// Each refused login must throw the counter's text, send no settlement confirmation, and leave the
// account unbound.
TEST_F(CounterAccounts, RefusedLoginsRaiseTheCountersText) {
  struct Case {
    const char* name;
    std::shared_ptr<Zelvar2::ZvBaseAccount> account;
    std::string error;
  };
  // The cases are a bad password, a bad auth code, an app id refused for rohon, a broker id not in
  // the broker table, and a front address the local counter rejects.
  const std::vector<Case> cases = {
      {"ctp password", std::make_shared<Zelvar2::ZvCtp>("", "9999", "app1", "auth1", "c001", "bad", 0),
       "用户登录失败, 登录失败: 帐号或密码错误."},
      {"ctp auth code", std::make_shared<Zelvar2::ZvCtp>("", "9999", "app1", "bad", "c001", "cpw", 0),
       "用户登录失败, 登录失败: 客户端认证失败, AppID 或授权码错误."},
      {"rohon app id", std::make_shared<Zelvar2::ZvRohon>("", "RH", "app1", "auth2", "r001", "rpw", 0),
       "用户登录失败, 登录失败: 客户端认证失败, AppID 或授权码错误."},
      {"relay unknown broker", std::make_shared<Zelvar2::ZvAccount>("7777", "a001", "xpw", 0, ""),
       "该期货公司 - 7777 暂不支持 Zelvar2 登录，请联系期货公司."},
      {"relay front", std::make_shared<Zelvar2::ZvAccount>("8888", "a001", "xpw", 0, "tcp://10.0.0.1:7001"),
       "用户登录失败, 登录失败: 无法连接交易前置 tcp://10.0.0.1:7001, 本地柜台只接受空地址或 ostrel://counter."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ostrel::testing::ClearJournal();
    EXPECT_EQ(ErrorOf([&] { LogIn(*c.account); }), c.error);
    EXPECT_TRUE(Sent(6).empty()) << "no settlement confirmation after a refused login";
    EXPECT_FALSE(auth->identity_client->IsAccountBound(c.account->user_key)) << "bound only once accepted";
  }
}

// All three constructors refuse units 100 and -1 with the same range text as the base account;
// unit 0 makes an account with trading units off.
TEST_F(CounterAccounts, TradingUnitsOutsideOneToNinetyNineAreRefused) {
  const std::string text = "交易单元指定错误, 交易单元仅支持 1 - 99 中的数字类型.";
  for (int unit : {100, -1}) {
    SCOPED_TRACE(unit);
    EXPECT_EQ(ErrorOf([&] { Zelvar2::ZvCtp("", "9999", "app1", "auth1", "c001", "cpw", unit); }), text);
    EXPECT_EQ(ErrorOf([&] { Zelvar2::ZvRohon("", "RH", "app2", "auth2", "r001", "rpw", unit); }), text);
    EXPECT_EQ(ErrorOf([&] { Zelvar2::ZvAccount("8888", "a001", "xpw", unit, ""); }), text);
  }
  EXPECT_FALSE(Zelvar2::ZvCtp("", "9999", "app1", "auth1", "c001", "cpw", 0).IsEnableTradeUnit());
}

// The first call sends one query with aux_code -1 and the contract split into exchange and
// instrument. It returns long and short ratios, equal here. The second call reads the stored
// record and sends nothing.
TEST_F(CounterAccounts, MarginRatesAreQueriedOncePerContract) {
  Zelvar2::ZvCtp ctp("", "9999", "app1", "auth1", "c001", "cpw", 0);
  LogIn(ctp);
  std::vector<std::string> notices;
  auto notify = [&notices](const std::string& t) { notices.push_back(t); };
  ostrel::testing::ClearJournal();

  const auto rates = ctp.GetMarginRate(core, "SHFE.cu2408", notify);
  ASSERT_EQ(rates.size(), 2u);
  EXPECT_GT(rates[0], 0.0);
  EXPECT_EQ(rates[1], rates[0]);
  auto queries = Sent(13);
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_NE(queries[0].find("\"aux_code\":-1"), std::string::npos) << queries[0];
  EXPECT_NE(queries[0].find("\"exchange_id\":\"SHFE\",\"instrument_id\":\"cu2408\""), std::string::npos) << queries[0];

  EXPECT_EQ(ctp.GetMarginRate(core, "SHFE.cu2408", notify), rates);
  EXPECT_EQ(Sent(13).size(), 1u) << "the second call reads the record";

  // A refused query is reported and ends the wait at once.
  const auto unknown = ctp.GetMarginRate(core, "SHFE.zz9999", notify);
  // For an unknown contract both ratios are NaN, and notify gets exactly one notice.
  EXPECT_TRUE(std::isnan(unknown[0]) && std::isnan(unknown[1]));
  EXPECT_EQ(notices, std::vector<std::string>{"合约保证金率查询失败,合约 SHFE.zz9999 不存在."});
}

// GetRates reads the latest record's first two margin entries as long and short, taking each
// entry's second field. With none, both are NaN; with one, short is NaN. A third entry is ignored,
// e.g. 0.12, 0.15, 0.5 gives 0.12 and 0.15.
TEST(CtpRates, TheLatestVersionsFirstTwoMarginEntries) {
  struct Case {
    std::vector<fu::RateEntry> entries;
    double long_ratio, short_ratio;
  };
  for (const Case& c : std::vector<Case>{{{}, kNaN, kNaN},
                                         {{{kNaN, 0.12}}, 0.12, kNaN},
                                         {{{kNaN, 0.12}, {kNaN, 0.15}, {kNaN, 0.5}}, 0.12, 0.15}}) {
    auto rate = std::make_shared<fu::Rate>();
    rate->margin_rates = c.entries;
    auto node = std::make_shared<ostrel::ContentNode<fu::Rate>>();
    node->latest = rate;
    const auto got = Zelvar2::ZvCtp::GetRates(node);
    ASSERT_EQ(got.size(), 2u);
    for (int i = 0; i < 2; ++i) {
      const double want = i == 0 ? c.long_ratio : c.short_ratio;
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got[i]));
      } else {
        EXPECT_EQ(got[i], want);
      }
    }
  }
}

}  // namespace
