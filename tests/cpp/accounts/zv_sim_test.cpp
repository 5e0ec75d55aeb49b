// The local simulated account against a scripted core: construction, login with the initial
// transfer, and its margin and commission settings.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <limits>

#include "account_helpers.h"
#include "accounts/zv_sim.h"
#include "ostrel/time.h"

namespace fu = ostrel::future;
using accounts_test::FakeCore;
using Zelvar2::ZvSim;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The exact text thrown by every call that needs the API when none has been set.
constexpr char kNotReady[] = "ZvApi 实例未正确初始化.";
// Thrown as std::invalid_argument when CLOSETODAY is set for a contract that is not SHFE.
constexpr char kNoCloseToday[] = "非上期所合约不支持平今 CLOSETODAY.";

template <typename E>
std::string ErrorText(const std::function<void()>& call) {
  try {
    call();
  } catch (const E& e) {
    return e.what();
  }
  return "<no exception of the expected type>";
}

// A core that simulates what the account relies on: login, transfers, instruments, rates.
class SimCore : public FakeCore {
 public:
  SimCore() {
    // The login handler publishes a record for the same key with both ready flags set, so Login
    // can go on to the transfer.
    handlers[fu::ReqLogin::kCode] = [this](ostrel::UserCommand& c) {
      auto& login = static_cast<fu::ReqLogin&>(c);
      fu::LoginContent lc;
      lc._user_key = login.user_key;
      lc.ready_flag_1 = lc.ready_flag_2 = true;
      Put(lc);
    };
    // Every transfer is accepted, even a NaN amount, which the real core refuses.
    handlers[fu::TransferMoney::kCode] = [](ostrel::UserCommand&) {};
    handlers[ostrel::md::SubscribeObjectInfo::kCode] = [this](ostrel::UserCommand& c) {
      for (const auto& symbol : static_cast<ostrel::md::SubscribeObjectInfo&>(c).symbols) {
        // Only SHFE. and DCE. symbols get a record, each with margin 12000 and commission 3.5. Any
        // other symbol gets nothing, which is how "XX.none" stays unknown.
        if (symbol.rfind("SHFE.", 0) != 0 && symbol.rfind("DCE.", 0) != 0) continue;
        ostrel::md::Instrument ins;
        ins.symbol = symbol;
        ins.margin = 12000;
        ins.commission = 3.5;
        Put(ins);
      }
    };
    handlers[fu::SetMarginRate::kCode] = [this](ostrel::UserCommand& c) {
      auto& cmd = static_cast<fu::SetMarginRate&>(c);
      auto rate = RateOf(cmd.user_key, cmd.symbol);
      // The margin setting lives in entry 0 of the account's Rate for that contract.
      rate.margin_rates[0].per_lot = cmd.margin;
      Put(rate);
    };
    handlers[fu::SetCommissionRate::kCode] = [this](ostrel::UserCommand& c) {
      auto& cmd = static_cast<fu::SetCommissionRate&>(c);
      auto rate = RateOf(cmd.user_key, cmd.symbol);
      // A NaN entry leaves that commission as it was, so setting one offset keeps the others.
      // Entries 0, 1 and 2 are OPEN, CLOSE and CLOSETODAY, as the commission-type test shows.
      for (size_t i = 0; i < 3; ++i) {
        if (!std::isnan(cmd.commissions[i])) rate.commission_rates[i].per_lot = cmd.commissions[i];
      }
      Put(rate);
    };
  }

  fu::Rate RateOf(const std::string& key, const std::string& symbol) {
    // Rates are stored under "key|instrument", with the instrument taken after the first '.'. For
    // example, "SIM" and "SHFE.cu2201" look up "SIM|cu2201". Without a '.', both the id and the
    // exchange become the whole symbol.
    const std::string id = symbol.substr(symbol.find('.') + 1);
    auto& nodes = db->NodeMap<fu::Rate>();
    auto it = nodes.find(key + "|" + id);
    // An existing Rate is copied, so a new setting builds on the earlier ones.
    if (it != nodes.end()) return *it->second->latest;
    fu::Rate r;
    r._user_key = key;
    r.exchange_id = symbol.substr(0, symbol.find('.'));
    r.instrument_id = id;
    return r;
  }

  void Refuse(int32_t code, const std::string& text) {
    // The replacement handler marks the command failed with code 7 and the given text, and
    // publishes no record.
    handlers[code] = [text](ostrel::UserCommand& c) {
      c.result_code = 7;
      c.error_msg = text;
    };
  }
};

class Sim : public ::testing::Test {
 protected:
  // Each fixture test's account, keyed "SIM", talks to the fixture's own core.
  void SetUp() override { sim.SetApi(core); }
  std::shared_ptr<SimCore> core = std::make_shared<SimCore>();
  ZvSim sim{10000000.0, "SIM"};
};

TEST(ZvSimConstruction, KeyLoginCommandAndSeed) {
  // The seed comes from the wall clock in seconds, so it is checked against the second before and
  // the second after construction.
  const auto before = std::time(nullptr);
  ZvSim named(123.0, "ZVSIM");
  const auto after = std::time(nullptr);
  EXPECT_EQ(named.user_key, "ZVSIM");
  EXPECT_EQ(named.account_kind, 0);
  EXPECT_EQ(named.init_balance, 123.0);
  EXPECT_FALSE(named.is_backtest);
  ASSERT_TRUE(named.req_login);
  EXPECT_EQ(named.req_login->command_id, 1);
  EXPECT_EQ(named.req_login->user_key, "ZVSIM");
  EXPECT_EQ(named.req_login->user_name, "ZVSIM");
  EXPECT_EQ(named.req_login->broker_id, "ZvSim");
  EXPECT_EQ(named.req_login->backend, 4);
  EXPECT_EQ(named.req_login->timeout_ms, 30000);
  EXPECT_TRUE(named.req_login->password.empty());
  EXPECT_FALSE(named.IsEnableTradeUnit());

  ZvSim x(1.0, ""), y(1.0, "");
  // An empty key is replaced by the object's address in decimal, so two such accounts never share
  // a key.
  EXPECT_EQ(x.user_key, std::to_string(reinterpret_cast<uintptr_t>(&x)));
  EXPECT_NE(x.user_key, y.user_key);

  EXPECT_TRUE(named.request_id_state == ZvSim::RequestIdSeed(before) ||
              named.request_id_state == ZvSim::RequestIdSeed(after));
  // The seed is the low 32 bits taken mod 2^31-1, with a zero result replaced by 1. So 0 and
  // 2147483647 both give 1, and 4294967296+5 gives 5.
  EXPECT_EQ(ZvSim::RequestIdSeed(0), 1u);
  EXPECT_EQ(ZvSim::RequestIdSeed(2147483647), 1u);
  EXPECT_EQ(ZvSim::RequestIdSeed(2147483648LL), 1u);
  EXPECT_EQ(ZvSim::RequestIdSeed(4294967295LL), 1u);  // low 32 bits, unsigned: 2^32-1 mod (2^31-1)
  EXPECT_EQ(ZvSim::RequestIdSeed(4294967296LL + 5), 5u);
  EXPECT_EQ(ZvSim::RequestIdSeed(1646098205), 1646098205u);
}

TEST_F(Sim, LoginThenTransferOfTheDifference) {
  struct Case {
    double balance;
    double amount;
    bool deposit;
  } cases[] = {{10000000.0, 0.0, false}, {20000000.0, 10000000.0, true}, {5000000.0, 5000000.0, false}};
  for (const auto& c : cases) {
    // A fresh core per case, so Last returns that case's own commands.
    auto core_c = std::make_shared<SimCore>();
    ZvSim s(c.balance, "S");
    s.SetApi(core_c);
    s.Login();
    auto login = core_c->Last<fu::ReqLogin>();
    ASSERT_TRUE(login);
    EXPECT_EQ(login->user_key, "S");
    EXPECT_EQ(login->backend, 4);
    auto transfer = core_c->Last<fu::TransferMoney>();
    ASSERT_TRUE(transfer);
    EXPECT_EQ(transfer->user_key, "S");
    EXPECT_EQ(transfer->timeout_ms, 10000);
    EXPECT_EQ(transfer->amount, c.amount);
    EXPECT_EQ(transfer->is_deposit, c.deposit);
  }
  ZvSim nan_sim(kNaN, "N");
  // This fake core accepts the NaN transfer. The account sends it as a withdrawal with a NaN
  // amount and does not check the value itself.
  nan_sim.SetApi(core);
  nan_sim.Login();
  EXPECT_TRUE(std::isnan(core->Last<fu::TransferMoney>()->amount));
  EXPECT_FALSE(core->Last<fu::TransferMoney>()->is_deposit);
}

TEST_F(Sim, LoginWaitsForBothReadyFlagsOfThePublishedRecord) {
  // The first published record has only flag 1. The record with both flags comes from the
  // scheduled step, so Login has to keep running the core until that step has run.
  core->handlers[fu::ReqLogin::kCode] = [this](ostrel::UserCommand&) {
    fu::LoginContent lc;
    lc._user_key = "SIM";
    lc.ready_flag_1 = true;
    core->Put(lc);
    lc.ready_flag_2 = true;
    core->scheduled = {nullptr, nullptr, nullptr, [this, lc] { core->Put(lc); }};
  };
  bool ready_at_transfer = false;
  // Reads the stored record when the transfer arrives, proving that the transfer waited for both
  // flags.
  core->handlers[fu::TransferMoney::kCode] = [this, &ready_at_transfer](ostrel::UserCommand&) {
    auto snapshot = core->db->NodeMap<fu::LoginContent>().at("SIM")->snapshot;
    ready_at_transfer = snapshot->ready_flag_1 && snapshot->ready_flag_2;
  };
  sim.Login();
  EXPECT_TRUE(ready_at_transfer);
  EXPECT_TRUE(core->scheduled.empty());
  EXPECT_EQ(core->Count(fu::TransferMoney::kCode), 1);
}

TEST_F(Sim, RefusalsRaiseWithTheCoreText) {
  core->Refuse(fu::ReqLogin::kCode, "账户已登录");
  // A login refusal is prefixed with "用户登录失败, " and stops Login before any transfer.
  EXPECT_EQ(ErrorText<std::runtime_error>([&] { sim.Login(); }), "用户登录失败, 账户已登录");
  EXPECT_EQ(core->Count(fu::TransferMoney::kCode), 0);

  auto core2 = std::make_shared<SimCore>();
  ZvSim rich(30000000.0, "R");
  rich.SetApi(core2);
  core2->Refuse(fu::TransferMoney::kCode, "转账金额非法");
  // Transfer, margin and commission refusals pass the core's text through unchanged. Only the
  // subscription refusal gets a prefix.
  EXPECT_EQ(ErrorText<std::runtime_error>([&] { rich.Login(); }), "转账金额非法");

  core->Refuse(fu::SetMarginRate::kCode, "保证金非法");
  EXPECT_EQ(ErrorText<std::runtime_error>([&] { sim.SetMargin("SHFE.cu2201", -1); }), "保证金非法");
  core->Refuse(fu::SetCommissionRate::kCode, "手续费非法");
  EXPECT_EQ(ErrorText<std::runtime_error>([&] { sim.SetCommission("SHFE.cu2201", -1, "ALL"); }), "手续费非法");
  core->Refuse(ostrel::md::SubscribeObjectInfo::kCode, "无此合约");
  EXPECT_EQ(ErrorText<std::runtime_error>([&] { sim.SubInstrumentInfo("SHFE.cu2201"); }),
            "合约订阅信息订阅失败:无此合约");
}

TEST(ZvSimDetached, EveryCallButTheCloseTodayTestNeedsTheApi) {
  ZvSim s(1.0, "D");
  for (auto& call : std::vector<std::function<void()>>{
           [&] { s.Login(); }, [&] { s.SubInstrumentInfo("SHFE.cu2201"); }, [&] { s.SetMargin("SHFE.cu2201", 1); },
           [&] { s.GetMargin("SHFE.cu2201"); }, [&] { s.SetCommission("SHFE.cu2201", 1, "CLOSETODAY"); },
           [&] { s.GetCommission("SHFE.cu2201", "OPEN"); }}) {
    // Each call fails with the same not-ready text when no API is set, including CLOSETODAY on an
    // SHFE contract.
    EXPECT_EQ(ErrorText<std::runtime_error>(call), kNotReady);
  }
  // The exchange check for CLOSETODAY needs no API; backtest mode can also be switched on without
  // one.
  EXPECT_EQ(ErrorText<std::invalid_argument>([&] { s.SetCommission("DCE.m2201", 1, "CLOSETODAY"); }), kNoCloseToday);
  s.EnableBacktestMode();
  EXPECT_TRUE(s.is_backtest);
}

TEST_F(Sim, CloseTodayCommissionOnlyOnShfe) {
  // The check wants the exact, case-sensitive prefix "SHFE.", so "shfe.cu2201" and a bare "cu2201"
  // are refused too.
  for (const char* symbol : {"DCE.m2201", "INE.sc2201", "CZCE.SR201", "shfe.cu2201", "cu2201"}) {
    EXPECT_EQ(ErrorText<std::invalid_argument>([&] { sim.SetCommission(symbol, 1, "CLOSETODAY"); }), kNoCloseToday)
        << symbol;
  }
  // The refusal comes before the subscription, so the core receives nothing at all.
  EXPECT_TRUE(core->received.empty());  // nothing was sent
}

TEST_F(Sim, CommissionTypesFillTheirEntries) {
  struct Case {
    const char* type;
    std::vector<bool> set;
  } cases[] = {{"ALL", {true, true, true}},   {"OPEN", {true, false, false}},   {"CLOSE", {false, true, false}},
               {"CLOSETODAY", {false, false, true}}, {"open", {false, false, false}}, {"", {false, false, false}}};
  for (const auto& c : cases) {
    EXPECT_EQ(sim.SetCommission("SHFE.cu2201", 8.5, c.type), 8.5) << c.type;
    auto cmd = core->Last<fu::SetCommissionRate>();
    ASSERT_TRUE(cmd);
    EXPECT_EQ(cmd->user_key, "SIM");
    EXPECT_EQ(cmd->symbol, "SHFE.cu2201");
    ASSERT_EQ(cmd->commissions.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      if (c.set[i]) {
        EXPECT_EQ(cmd->commissions[i], 8.5) << c.type << " " << i;
      } else {
        EXPECT_TRUE(std::isnan(cmd->commissions[i])) << c.type << " " << i;
      }
    }
  }
  // Each setting subscribes the contract first.
  EXPECT_EQ(core->Count(ostrel::md::SubscribeObjectInfo::kCode), 6);
}

TEST_F(Sim, RequestIdsAndQueryTime) {
  sim.request_id_state = 5;
  sim.SubInstrumentInfo("SHFE.cu2201");
  auto first = core->Last<ostrel::md::SubscribeObjectInfo>();
  // The id is the state times 16807, taken mod 2^31-1: 5 × 16807 = 84035. Outside backtest mode
  // the query time is -1.
  EXPECT_EQ(first->request_id, "84035");
  EXPECT_EQ(first->symbols, std::vector<std::string>{"SHFE.cu2201"});
  EXPECT_EQ(first->expired, 2);
  EXPECT_EQ(first->has_night, 2);
  EXPECT_EQ(first->query_time, -1);
  EXPECT_EQ(first->timeout_ms, 10000);
  sim.request_id_state = 2147483646;
  sim.EnableBacktestMode();
  ostrel::MockDateTime(1646098205000000000LL);
  sim.SubInstrumentInfo("SHFE.cu2201");
  ostrel::MockDateTime(0);
  auto second = core->Last<ostrel::md::SubscribeObjectInfo>();
  EXPECT_EQ(second->request_id, std::to_string(2147483646ull * 16807 % 2147483647));
  // In backtest mode the query time is the mocked clock, which is reset to 0 straight after the
  // call.
  EXPECT_EQ(second->query_time, 1646098205000000000LL);
}

TEST_F(Sim, MarginFromTheRateOrTheInstrument) {
  // No subscription of its own: the contract must be in the store already.
  const std::string unsubscribed = ErrorText<std::invalid_argument>([&] { sim.GetMargin("SHFE.cu2201"); });
  // GetMargin never subscribes by itself, so before SubInstrumentInfo the contract is unknown and
  // no subscription is sent.
  EXPECT_EQ(unsubscribed, "合约 SHFE.cu2201 的合约信息尚未订阅, 请先订阅该合约 (如 get_quote) 再查询保证金.");
  EXPECT_EQ(core->Count(ostrel::md::SubscribeObjectInfo::kCode), 0);
  sim.SubInstrumentInfo("SHFE.cu2201");
  EXPECT_EQ(sim.GetMargin("SHFE.cu2201"), 12000);
  EXPECT_EQ(sim.SetMargin("SHFE.cu2201", 9000), 9000);
  EXPECT_EQ(core->Last<fu::SetMarginRate>()->symbol, "SHFE.cu2201");
  EXPECT_EQ(sim.GetMargin("SHFE.cu2201"), 9000);

  // A Rate whose margin entry is NaN, and then one with no margin entries, both fall back to the
  // contract's 12000.
  fu::Rate nan_margin = core->RateOf("SIM", "SHFE.cu2201");
  nan_margin.margin_rates[0].per_lot = kNaN;
  core->Deliver(nan_margin);
  EXPECT_EQ(sim.GetMargin("SHFE.cu2201"), 12000);
  nan_margin.margin_rates.clear();
  core->Deliver(nan_margin);
  EXPECT_EQ(sim.GetMargin("SHFE.cu2201"), 12000);

  EXPECT_EQ(ErrorText<std::invalid_argument>([&] { sim.GetMargin("XX.none"); }),
            "合约 XX.none 的合约信息尚未订阅, 请先订阅该合约 (如 get_quote) 再查询保证金.");
}

TEST_F(Sim, CommissionPerOffsetWithInstrumentFallback) {
  // SetCommission subscribes first, so no explicit subscription is needed. Offsets other than the
  // one set, and unknown type names, read the contract's 3.5.
  EXPECT_EQ(sim.SetCommission("SHFE.cu2201", 5.0, "OPEN"), 5.0);
  EXPECT_EQ(sim.GetCommission("SHFE.cu2201", "OPEN"), 5.0);
  EXPECT_EQ(sim.GetCommission("SHFE.cu2201", "CLOSE"), 3.5);
  EXPECT_EQ(sim.GetCommission("SHFE.cu2201", "CLOSETODAY"), 3.5);
  EXPECT_EQ(sim.GetCommission("SHFE.cu2201", "ALL"), 3.5);
  EXPECT_EQ(sim.GetCommission("SHFE.cu2201", "whatever"), 3.5);
  // Unlike GetMargin, an unsubscribed DCE contract is still found here.
  EXPECT_EQ(sim.GetCommission("DCE.m2201", "OPEN"), 3.5);  // no rate record yet
  // "ALL" never reads the Rate record: the contract's own commission, whatever is set.
  sim.SetCommission("SHFE.cu2201", 6.0, "CLOSE");
  sim.SetCommission("SHFE.cu2201", 6.0, "CLOSETODAY");
  sim.SetCommission("SHFE.cu2201", 6.0, "OPEN");
  EXPECT_EQ(sim.GetCommission("SHFE.cu2201", "CLOSE"), 6.0);
  EXPECT_EQ(sim.GetCommission("SHFE.cu2201", "ALL"), 3.5);
  EXPECT_EQ(sim.GetCommission("SHFE.cu2201", "whatever"), 3.5);
  EXPECT_EQ(sim.SetCommission("SHFE.cu2201", 2.0, "ALL"), 2.0);
  EXPECT_EQ(sim.GetCommission("SHFE.cu2201", "ALL"), 3.5);  // this fake core shows no commission
  EXPECT_EQ(ErrorText<std::invalid_argument>([&] { sim.GetCommission("XX.none", "OPEN"); }),
            "合约代码 XX.none 不存在, 请检查合约代码是否填写正确.");
}

TEST(GetCommissionByOffset, Table) {
  auto node = std::make_shared<ostrel::ContentNode<fu::Rate>>();
  fu::Rate r;
  // Only entry 0 of the commission rates holds a number.
  r.commission_rates = {{1.0, kNaN}, {kNaN, kNaN}};
  node->latest = std::make_shared<const fu::Rate>(r);
  // The offset indexes the commission rates. A NaN entry, an index past the end, a null node or a
  // node without a record all return the default.
  EXPECT_EQ(ZvSim::GetCommissionByOffset(node, 0, 9), 1.0);
  EXPECT_EQ(ZvSim::GetCommissionByOffset(node, 1, 9), 9);  // NaN entry
  EXPECT_EQ(ZvSim::GetCommissionByOffset(node, 2, 9), 9);  // beyond the entries
  EXPECT_EQ(ZvSim::GetCommissionByOffset(nullptr, 0, 9), 9);
  EXPECT_EQ(ZvSim::GetCommissionByOffset(std::make_shared<ostrel::ContentNode<fu::Rate>>(), 0, 9), 9);
}

}  // namespace
