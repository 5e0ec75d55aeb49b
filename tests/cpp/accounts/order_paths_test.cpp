// Order insertion and cancellation through an account, with their refusal notices.
#include <gtest/gtest.h>

#include "account_helpers.h"

namespace fu = ostrel::future;
namespace se = ostrel::security;
using accounts_test::FakeCore;
using accounts_test::MakeOrder;
using accounts_test::PlainAccount;
using accounts_test::Printed;

namespace {

// A limit order for account A: 2 lots of SHFE cu2201 at 70000, with the numeric codes the tests
// compare against.
std::shared_ptr<fu::InsertOrder> CuOrder() {
  auto c = std::make_shared<fu::InsertOrder>();
  c->user_key = "A";
  c->exchange_id = "SHFE";
  c->instrument_id = "cu2201";
  c->direction = 0;
  c->offset = 0;
  c->volume = 2;
  c->price_type = 0;
  c->limit_price = 70000;
  c->volume_condition = 0;
  c->time_condition = 3;
  return c;
}

class OrderPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    core = std::make_shared<FakeCore>();
    account.SetApi(core);
  }

  // The core stores the order under `id` and answers with `result` / `msg`.
  void AnswerInsert(const std::string& id, bool store, int result, const std::string& msg) {
    // [=] copies id, store, result and msg, and reaches core through this. The stored order gets
    // status 1 when accepted and 2 when refused, and it is put before the command's result is set.
    core->handlers[fu::InsertOrder::kCode] = [=](ostrel::UserCommand& c) {
      auto& cmd = static_cast<fu::InsertOrder&>(c);
      cmd.order_id = id;
      if (store) {
        auto o = MakeOrder("A", id);
        o.status = result == 0 ? 1 : 2;
        o.last_msg = msg;
        core->Put(o);
      }
      cmd.result_code = result;
      cmd.error_msg = msg;
    };
  }

  std::shared_ptr<FakeCore> core;
  PlainAccount account{"A"};
  Printed printed;
};

TEST_F(OrderPaths, AcceptedInsertReturnsTheStoredOrderAndKeepsTheLock) {
  AnswerInsert("101", true, 0, "");
  auto node = account.InsertOrder(CuOrder(), printed.fn());
  ASSERT_TRUE(node && node->latest);
  EXPECT_EQ(node->latest->order_id, "101");
  // The returned node is the same object the core's database holds under "A|101".
  EXPECT_EQ(node, core->db->NodeMap<fu::Order>().at("A|101"));
  EXPECT_TRUE(printed.lines.empty());
  EXPECT_GT(core->cycles, 0);
  // Every core cycle ran under the interpreter lock, and the lock is still held after the call.
  EXPECT_EQ(core->cycles_with_lock, core->cycles);  // what Python sees changes under the lock
  EXPECT_TRUE(PyGILState_Check());
}

TEST_F(OrderPaths, AcceptedInsertWithoutRecordGivesEmpty) {
  AnswerInsert("102", false, 0, "");
  // Accepted, but with no stored order, the call returns nullptr.
  EXPECT_EQ(account.InsertOrder(CuOrder(), printed.fn()), nullptr);
}

TEST_F(OrderPaths, RefusalWithStoredOrderPrintsTheFailureNotice) {
  AnswerInsert("103", true, 1, "可用资金不足");
  auto node = account.InsertOrder(CuOrder(), printed.fn());
  ASSERT_TRUE(node && node->latest);
  EXPECT_EQ(node->latest->order_id, "103");
  ASSERT_EQ(printed.lines.size(), 1u);
  // A refused insert that stored its order prints one notice with the order id and the core's
  // message.
  EXPECT_EQ(printed.lines[0], "通知: 账户:A 下单失败, 委托单编号:103, 可用资金不足");
}

TEST_F(OrderPaths, EveryRefusalWithoutRecordGetsItsOwnLocalOrder) {
  // No id and no record: each call must make a distinct local order, and print nothing.
  AnswerInsert("", false, 1, "合约不存在");
  auto first = account.InsertOrder(CuOrder(), printed.fn());
  auto second_cmd = CuOrder();
  second_cmd->volume = 7;
  second_cmd->direction = 1;
  AnswerInsert("", false, 2, "价格非法");
  auto second = account.InsertOrder(second_cmd, printed.fn());

  EXPECT_TRUE(printed.lines.empty());  // no notice on this path
  ASSERT_TRUE(first && first->latest && second && second->latest);
  EXPECT_NE(first, second);
  const auto& a = *first->latest;
  const auto& b = *second->latest;
  EXPECT_NE(a.order_id, b.order_id);
  // The local id starts with "zelvar2|", the account object's address as a decimal integer, and
  // "|".
  const std::string prefix = "zelvar2|" + std::to_string(reinterpret_cast<uintptr_t>(&account)) + "|";
  EXPECT_EQ(a.order_id.rfind(prefix, 0), 0u) << a.order_id;
  // The first record keeps the first order's data.
  EXPECT_EQ(a.volume_orign, 2);
  EXPECT_EQ(a.volume_left, 2);
  EXPECT_EQ(a.direction, 0);
  EXPECT_EQ(a.last_msg, "合约不存在");
  EXPECT_EQ(b.volume_orign, 7);
  EXPECT_EQ(b.direction, 1);
  EXPECT_EQ(b.last_msg, "价格非法");
  // The command's fields are copied; the rest keep the record's defaults.
  EXPECT_EQ(a._user_key, "A");
  EXPECT_EQ(a.exchange_id, "SHFE");
  EXPECT_EQ(a.instrument_id, "cu2201");
  EXPECT_EQ(a.offset, 0);
  EXPECT_EQ(a.price_type, 0);
  EXPECT_EQ(a.limit_price, 70000);
  EXPECT_EQ(a.volume_condition, 0);
  EXPECT_EQ(a.time_condition, 3);
  EXPECT_EQ(a.status, 2);
  EXPECT_EQ(a.unit_id, 0);
  EXPECT_EQ(account.GetOrder(a.order_id), first);
  // Both local orders can be found by id, and both appear in GetOrders(0).
  EXPECT_EQ(account.GetOrders(0).size(), 2u);
}

TEST_F(OrderPaths, CancelReturnsBeforeTheAnswerAndNeverPrints) {
  core->handlers[fu::CancelOrder::kCode] = [](ostrel::UserCommand& c) {
    c.result_code = 1;
    c.error_msg = "已撤单";
  };
  // Only queued: no cycle runs until RunOnce, and the command waits up to 10000 ms.
  account.CancelOrder("55", nullptr);
  EXPECT_EQ(core->cycles, 0);
  ASSERT_EQ(core->queue.size(), 1u);
  auto cmd = std::static_pointer_cast<fu::CancelOrder>(core->queue.front());
  EXPECT_EQ(cmd->user_key, "A");
  EXPECT_EQ(cmd->order_id, "55");
  EXPECT_EQ(cmd->timeout_ms, 10000);
  // The refusal is processed, but with a null printer nobody is told.
  core->RunOnce(0);  // the refusal reaches nobody; an empty printer is never called
  EXPECT_EQ(cmd->state, 2);
}

TEST_F(OrderPaths, StockRefusalWithoutRecordPrintsItsLocalId) {
  core->handlers[se::InsertOrder::kCode] = [](ostrel::UserCommand& c) {
    c.result_code = 1;
    c.error_msg = "资金不足";
  };
  auto cmd = std::make_shared<se::InsertOrder>();
  cmd->user_key = "A";
  cmd->exchange_id = "SSE";
  cmd->instrument_id = "600000";
  cmd->direction = 0;
  cmd->price_type = 0;
  cmd->volume = 100;
  cmd->limit_price = 10.5;
  // With no record, the refusal makes a local order with status 1, the core's message as
  // status_msg, and the command's volume and price. Its notice names that local id.
  auto node = account.InsertStockOrder(cmd, printed.fn());
  ASSERT_TRUE(node && node->latest);
  const auto& o = *node->latest;
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.status_msg, "资金不足");
  EXPECT_EQ(o.volume_orign, 100);
  EXPECT_EQ(o.volume_left, 100);
  EXPECT_EQ(o.limit_price, 10.5);
  ASSERT_EQ(printed.lines.size(), 1u);
  EXPECT_EQ(printed.lines[0], "通知: 下单失败, 委托单ID:" + o.order_id + ", 资金不足");
  // The same command inserted again gets a new local id and leaves the first node untouched.
  auto again = account.InsertStockOrder(cmd, printed.fn());
  EXPECT_NE(again->latest->order_id, o.order_id);
  EXPECT_EQ(node->latest->order_id, o.order_id);
}

TEST_F(OrderPaths, StockRefusalWithRecordIsSilent) {
  core->handlers[se::InsertOrder::kCode] = [this](ostrel::UserCommand& c) {
    auto& cmd = static_cast<se::InsertOrder&>(c);
    cmd.order_id = "S7";
    se::Order o;
    o._user_key = "A";
    o.order_id = "S7";
    o.status = 1;
    core->Put(o);
    c.result_code = 1;
    c.error_msg = "拒绝";
  };
  // The core stored order S7, so that node is returned and the refusal prints nothing.
  auto node = account.InsertStockOrder(std::make_shared<se::InsertOrder>(), printed.fn());
  ASSERT_TRUE(node);
  EXPECT_EQ(node->latest->order_id, "S7");
  EXPECT_TRUE(printed.lines.empty());
}

TEST_F(OrderPaths, StockCancelWaitsAndReportsARefusal) {
  core->handlers[se::CancelOrder::kCode] = [](ostrel::UserCommand& c) {
    c.result_code = 3;
    c.error_msg = "委托单不存在";
  };
  // The stock cancel runs to its answer before returning, so the refusal is printed at once.
  account.CancelStockOrder("S9", printed.fn());
  ASSERT_EQ(printed.lines.size(), 1u);
  EXPECT_EQ(printed.lines[0], "通知: 撤单失败, 委托单号:S9, 委托单不存在");
  // A handler that sets nothing brings no new line.
  core->handlers[se::CancelOrder::kCode] = [](ostrel::UserCommand&) {};
  account.CancelStockOrder("S9", printed.fn());
  EXPECT_EQ(printed.lines.size(), 1u);
}

}  // namespace
