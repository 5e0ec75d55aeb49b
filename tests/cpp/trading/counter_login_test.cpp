// The built-in broker counters: logins of backends 0, 3 and 5 checked against the users file,
// the settlement confirmation and the margin-rate query.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "counter_users.h"
#include "identity/credential_store.h"
#include "ostrel/counters.h"
#include "ostrel/test_control.h"
#include "ostrel/time.h"
#include "ostrel/zv_api.h"
#include "record_store/commands.h"
#include "record_store/node_db.h"
#include "trading/counter_logins.h"

namespace {

namespace future = ostrel::future;
namespace md = ostrel::md;

// The fixture builds `users` before SetUp runs, so the core created here already has the users
// file. TearDown stops the core before it undoes the mocked date and resets, mirroring SetUp in
// reverse.
class CounterCore : public ::testing::Test {
 protected:
  void SetUp() override {
    ostrel::testing::ResetAll();
    ostrel::testing::UseManualClock(1000000000000LL);
    ostrel::MockDateTime(ostrel::StringToEpochNano("2024-06-12 10:00:00"));
    api = ostrel::ZvApi::Create(ostrel::ZvApiOptions{}, nullptr);
  }
  void TearDown() override {
    api->Stop();
    ostrel::MockDateTime(0);
    ostrel::testing::ResetAll();
  }
  // Uses find rather than operator[], so looking up a key never inserts one. A null result
  // therefore means the core never made a node for that key, which the refused-login and bad-query
  // checks rely on.
  template <typename T>
  std::shared_ptr<ostrel::ContentNode<T>> Node(const std::string& key) {
    auto& nodes = api->GetNodeDb()->NodeMap<T>();
    auto it = nodes.find(key);
    return it == nodes.end() ? nullptr : it->second;
  }
  std::shared_ptr<future::ReqLogin> Counter(int32_t backend, const std::string& broker, const std::string& user,
                                            const std::string& password, const std::string& app_id,
                                            const std::string& auth_code, const std::string& front = "") {
    auto login = std::make_shared<future::ReqLogin>();
    login->user_key = user;
    login->backend = backend;
    login->broker_id = broker;
    login->counter_broker_id = broker;
    login->user_name = user;
    login->password = password;
    login->app_id = app_id;
    login->auth_code = auth_code;
    login->front_urls = {front};
    return login;
  }
  // Always backend 3 with the relay product tag. The front goes into the single front_url field
  // rather than front_urls. No app ID or auth code is set, so the auth code stays empty and the
  // secret check below skips it.
  std::shared_ptr<future::ReqLogin> Relay(const std::string& broker, const std::string& user,
                                          const std::string& password, const std::string& front = "") {
    auto login = std::make_shared<future::ReqLogin>();
    login->user_key = user;
    login->backend = 3;
    login->broker_id = broker;
    login->relay_product_info = ostrel::counters::kRelayProductInfo;
    login->user_name = user;
    login->password = password;
    login->front_url = front;
    return login;
  }
  // path() and dir() name the users file and its folder, which the permission test alters.
  countertest::CounterUsers users;
  std::shared_ptr<ostrel::ZvApi> api;
};

// The same text answers a wrong password and an unknown account, so the reply does not tell the
// two apart. kWrongClient covers a wrong app ID or auth code.
const std::string kWrongCredentials = "登录失败: 帐号或密码错误.";
const std::string kWrongClient = "登录失败: 客户端认证失败, AppID 或授权码错误.";

// Each admitted login must leave a LoginContent node with both ready flags set. Each refused login
// must return the exact message and leave no node at all.
TEST_F(CounterCore, LoginsAreCheckedAgainstTheRegisteredCounterAccounts) {
  struct Case {
    const char* name;
    std::shared_ptr<future::ReqLogin> login;
    std::string error;  // empty: admitted
  };
  // Accounts belong to a backend. Broker RH is registered for backend 5, so at backend 0 it is an
  // unknown broker and gets the hint to register it under ctp.
  const std::vector<Case> cases = {
      {"ctp", Counter(0, "9999", "c001", "cpw", "app1", "auth1"), ""},
      {"ctp at our own front", Counter(0, "9999", "c001", "cpw", "app1", "auth1", "ostrel://counter"), ""},
      {"ctp wrong password", Counter(0, "9999", "c001", "bad", "app1", "auth1"), kWrongCredentials},
      {"ctp unknown account", Counter(0, "9999", "c002", "cpw", "app1", "auth1"), kWrongCredentials},
      {"ctp wrong app id", Counter(0, "9999", "c001", "cpw", "appX", "auth1"), kWrongClient},
      {"ctp wrong auth code", Counter(0, "9999", "c001", "cpw", "app1", "authX"), kWrongClient},
      {"ctp unknown broker", Counter(0, "1234", "c001", "cpw", "app1", "auth1"),
       "登录失败: 期货公司 1234 不在本地柜台, 请先登记帐号: tools/zvuser counter add ctp 1234 <帐号>."},
      {"ctp empty broker", Counter(0, "", "c001", "cpw", "app1", "auth1"), "登录失败: 期货公司代码为空."},
      {"ctp other front", Counter(0, "9999", "c001", "cpw", "app1", "auth1", "tcp://180.1.2.3:41205"),
       "登录失败: 无法连接交易前置 tcp://180.1.2.3:41205, 本地柜台只接受空地址或 ostrel://counter."},
      {"rohon account at the ctp counter", Counter(0, "RH", "r001", "rpw", "app2", "auth2"),
       "登录失败: 期货公司 RH 不在本地柜台, 请先登记帐号: tools/zvuser counter add ctp RH <帐号>."},
      {"rohon", Counter(5, "RH", "r001", "rpw", "app2", "auth2"), ""},
      {"rohon wrong auth code", Counter(5, "RH", "r001", "rpw", "app2", "auth1"), kWrongClient},
      {"relay", Relay("8888", "a001", "xpw"), ""},
      {"relay at our own front", Relay("8888", "a001", "xpw", "ostrel://counter"), ""},
      {"relay wrong password", Relay("8888", "a001", "cpw"), kWrongCredentials},
      {"relay other front", Relay("8888", "a001", "xpw", "tcp://relay:7000"),
       "登录失败: 无法连接交易前置 tcp://relay:7000, 本地柜台只接受空地址或 ostrel://counter."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto login = c.login;
    // Without this, an admitted "c001" login from an earlier case would leave a node under "c001".
    // A later refused case on the same user would then fail its no-node check.
    login->user_key = std::string(c.name);  // one account per case
    ostrel::SyncRequest(api, login);
    if (c.error.empty()) {
      EXPECT_EQ(login->result_code, 0) << login->error_msg;
      auto content = Node<future::LoginContent>(login->user_key);
      ASSERT_TRUE(content && content->snapshot);
      EXPECT_TRUE(content->snapshot->ready_flag_1 && content->snapshot->ready_flag_2);
    } else {
      EXPECT_NE(login->result_code, 0);
      EXPECT_EQ(login->error_msg, c.error);
      // A refused login makes no LoginContent node, not even an empty one.
      EXPECT_EQ(Node<future::LoginContent>(login->user_key), nullptr);
    }
    // The reply must not echo the password or the auth code. Empty values are skipped because
    // find("") returns 0 on any string, which would fail the check.
    for (const std::string& secret : {login->password, login->auth_code}) {
      if (!secret.empty()) {
        EXPECT_EQ(login->error_msg.find(secret), std::string::npos);
      }
    }
  }
}

// Every case sends a wrong password or an unregistered account (the 404 names). Each must answer
// with the wrong-credentials text and count exactly one derivation, so an unknown account does the
// same derivation work as a known one.
TEST_F(CounterCore, AnUnknownAccountCostsThePasswordDerivationOfAWrongPassword) {
  struct Case {
    const char* name;
    std::shared_ptr<future::ReqLogin> login;
  };
  const std::vector<Case> cases = {
      {"ctp wrong password", Counter(0, "9999", "c001", "bad", "app1", "auth1")},
      {"ctp unknown account", Counter(0, "9999", "c404", "bad", "app1", "auth1")},
      {"rohon unknown account", Counter(5, "RH", "r404", "bad", "app2", "auth2")},
      {"relay wrong password", Relay("8888", "a001", "bad")},
      {"relay unknown account", Relay("8888", "a404", "bad")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Measuring the difference makes derivations from SetUp or earlier cases irrelevant.
    const long before = ostrel::identity::DerivationCount();
    ostrel::SyncRequest(api, c.login);
    EXPECT_EQ(c.login->error_msg, kWrongCredentials);
    EXPECT_EQ(ostrel::identity::DerivationCount() - before, 1);
  }
}

// Without the relay tag, the core refuses a backend-3 login as an unsupported method.
// Backend3Check wraps a fallback: untagged logins go to the fallback, while tagged ones are
// checked against the users file.
TEST_F(CounterCore, BackendThreeWithoutTheRelayTagBelongsToTheSimulatedTradingService) {
  auto login = Relay("8888", "a001", "xpw");
  login->relay_product_info.clear();
  ostrel::SyncRequest(api, login);
  EXPECT_EQ(login->error_msg, "登录失败: 不支持的登录方式 3.");

  std::vector<std::string> seen;
  // The fallback records whose login reached it and returns an empty string, which check passes
  // back as acceptance.
  auto check = ostrel::counters::Backend3Check([&seen](const future::ReqLogin& l, double&) {
    seen.push_back(l.user_name);
    return std::string();
  });
  double balance = 0;
  EXPECT_EQ(check(*login, balance), "");
  login->relay_product_info = ostrel::counters::kRelayProductInfo;
  login->password = "bad";
  EXPECT_EQ(check(*login, balance), kWrongCredentials);
  // Only the untagged call reached the fallback. The tagged login with a wrong password was
  // answered by the counter itself.
  EXPECT_EQ(seen, std::vector<std::string>{"a001"});
}

// For the file and then its folder, adding group write makes a valid login fail with a message
// naming the path. The suggested chmod mode is 600 for the file and 700 for the folder.
TEST_F(CounterCore, AUsersFileOthersCanWriteIsNotTrusted) {
  namespace fs = std::filesystem;
  for (const fs::path& p : {users.path(), users.dir()}) {
    SCOPED_TRACE(p.string());
    const fs::perms before = fs::status(p).permissions();
    // Only group write is added. The original permissions are restored at the end, so the folder
    // case starts from an untouched file.
    fs::permissions(p, fs::perms::group_write, fs::perm_options::add);
    auto login = Counter(0, "9999", "c001", "cpw", "app1", "auth1");
    ostrel::SyncRequest(api, login);
    const bool folder = p == users.dir();
    EXPECT_EQ(login->error_msg, "登录失败: 用户文件不安全, " + std::string(folder ? "the folder " : "") + p.string() +
                                    " is writable by group or others; fix it with: chmod " + (folder ? "700 '" : "600 '") +
                                    p.string() + "'.");
    // While the file is refused, the broker table lists nothing.
    EXPECT_TRUE(ostrel::counters::BuiltInBrokers().empty());
    fs::permissions(p, before);
  }
}

TEST_F(CounterCore, TheBrokerTableListsEveryBrokerOurCountersServe) {
  auto table = ostrel::counters::BuiltInBrokers();
  ASSERT_EQ(table.size(), 3u);
  for (const char* broker : {"9999", "RH", "8888"}) {
    SCOPED_TRACE(broker);
    ASSERT_EQ(table.count(broker), 1u);
    EXPECT_EQ(table[broker].category, std::vector<std::string>{"ZV"});
    EXPECT_EQ(table[broker].url, "ostrel://counter");
  }
  setenv("ZELVAR2_USERS", (users.dir() / "missing.json").c_str(), 1);
  EXPECT_TRUE(ostrel::counters::BuiltInBrokers().empty());
}

// Before any login, confirmation fails with 1001 for user key c001. After a ctp login whose user
// key is c001, the same request succeeds.
TEST_F(CounterCore, SettlementConfirmationNeedsALoggedInAccount) {
  auto confirm = std::make_shared<future::ConfirmSettlementInfo>();
  confirm->user_key = "c001";
  ostrel::SyncRequest(api, confirm);
  EXPECT_EQ(confirm->result_code, 1001);
  EXPECT_EQ(confirm->error_msg, "账户 c001 未登录.");

  ostrel::SyncRequest(api, Counter(0, "9999", "c001", "cpw", "app1", "auth1"));
  auto again = std::make_shared<future::ConfirmSettlementInfo>();
  again->user_key = "c001";
  ostrel::SyncRequest(api, again);
  EXPECT_EQ(again->result_code, 0) << again->error_msg;
}

// The instrument subscription makes the SHFE.cu2408 Instrument node that the query and the checks
// below read.
TEST_F(CounterCore, MarginRateQueryPublishesTheContractsRatios) {
  auto login = Counter(0, "9999", "c001", "cpw", "app1", "auth1");
  ostrel::SyncRequest(api, login);
  ASSERT_EQ(login->result_code, 0) << login->error_msg;
  auto info = std::make_shared<md::SubscribeObjectInfo>();
  info->symbols = {"SHFE.cu2408"};
  ostrel::SyncRequest(api, info);
  ASSERT_EQ(info->result_code, 0) << info->error_msg;

  auto query = std::make_shared<future::QueryMarginRate>();
  query->aux_code = ostrel::kMarginRateQueryAuxCode;
  query->user_key = "c001";
  query->exchange_id = "SHFE";
  query->instrument_id = "cu2408";
  ostrel::SyncRequest(api, query);
  ASSERT_EQ(query->result_code, 0) << query->error_msg;

  // The Rate key joins user and bare instrument ID, without the exchange.
  auto rate = Node<future::Rate>("c001|cu2408");
  ASSERT_TRUE(rate && rate->latest);
  auto ins = Node<md::Instrument>("SHFE.cu2408")->latest;
  ASSERT_EQ(rate->latest->margin_rates.size(), 2u);
  const double ratio = rate->latest->margin_rates[0].ratio;
  EXPECT_GT(ratio, 0.0);
  EXPECT_LT(ratio, 1.0);
  EXPECT_EQ(rate->latest->margin_rates[1].ratio, ratio);
  // The per-lot margin of the contract is its pre-settlement value times the ratio.
  EXPECT_NEAR(ratio * ins->pre_settlement * ins->volume_multiple, ins->margin, 1e-6 * ins->margin);
  EXPECT_EQ(rate->latest->margin_rates[0].per_lot, ins->margin);

  struct Bad {
    std::string user, exchange, instrument;
    int32_t code;
    std::string text;
  };
  // An unknown instrument or an empty one gives 1003, with the empty one naming "SHFE.". A user
  // who is not logged in gives 1001. None of these may make a Rate node.
  for (const Bad& b : std::vector<Bad>{{"c001", "SHFE", "zz9999", 1003, "合约 SHFE.zz9999 不存在."},
                                       {"c001", "SHFE", "", 1003, "合约 SHFE. 不存在."},
                                       {"nobody", "SHFE", "cu2408", 1001, "账户 nobody 未登录."}}) {
    SCOPED_TRACE(b.text);
    auto q = std::make_shared<future::QueryMarginRate>();
    q->user_key = b.user;
    q->exchange_id = b.exchange;
    q->instrument_id = b.instrument;
    ostrel::SyncRequest(api, q);
    EXPECT_EQ(q->result_code, b.code);
    EXPECT_EQ(q->error_msg, b.text);
    EXPECT_EQ(Node<future::Rate>(b.user + "|" + b.instrument), nullptr);
  }
}

}  // namespace
