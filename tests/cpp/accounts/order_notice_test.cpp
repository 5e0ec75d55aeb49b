// Connection, server and order-status notices of an account.
#include <gtest/gtest.h>
#include <pybind11/pybind11.h>

#include "account_helpers.h"
#include "accounts/order_notice.h"

namespace fu = ostrel::future;
namespace py = pybind11;
using accounts_test::FakeCore;
using accounts_test::MakeOrder;
using accounts_test::PlainAccount;
using accounts_test::Printed;

namespace {

// Every notice carries user key "A", yet both accounts are expected to print it.
fu::Notice MakeNotice(const std::string& id, const std::string& content) {
  fu::Notice n;
  n._user_key = "A";
  n.notice_id = id;
  n.content = content;
  return n;
}

// Two accounts share one FakeCore, so one delivery can reach both.
class Notices : public ::testing::Test {
 protected:
  void SetUp() override {
    core = std::make_shared<FakeCore>();
    a.SetApi(core);
    b.SetApi(core);
  }
  std::shared_ptr<FakeCore> core;
  PlainAccount a{"A"};
  PlainAccount b{"B"};
  Printed pa, pb;
};

TEST_F(Notices, ConnectionThenServerNoticesOncePerAccount) {
  // Delivered before anyone subscribes, so it must not be printed.
  core->Deliver(MakeNotice("0", "旧消息"));
  a.SubscribeNotice(pa.fn());
  b.SubscribeNotice(pb.fn());
  core->Deliver(MakeNotice("1", "结算单已确认"));
  // Each subscriber first gets the connection notice, then the server notice, each exactly once.
  EXPECT_EQ(pa.lines, (std::vector<std::string>{"通知: 账户 A 与交易服务器的网络连接已建立.",
                                                 "通知: 账户 A 结算单已确认"}));
  EXPECT_EQ(pb.lines, (std::vector<std::string>{"通知: 账户 B 与交易服务器的网络连接已建立.",
                                                 "通知: 账户 B 结算单已确认"}));
}

// Four deliveries give three lines: a change of only insert_date_time gives none. Status 2 is
// shown as FINISHED with the "信息" piece holding last_msg. B tracks only its own key, so it gets
// nothing.
TEST_F(Notices, OrderLifeGivesANoticeOnEveryChangeOfVolumeOrStatus) {
  a.TrackOrderStatus(pa.fn());
  b.TrackOrderStatus(pb.fn());
  auto o = MakeOrder("A", "101");
  core->Deliver(o);
  o.insert_date_time = 123;  // neither volume nor status changes
  core->Deliver(o);
  o.volume_left = 1;
  core->Deliver(o);
  o.volume_left = 0;
  o.status = 2;
  o.last_msg = "全部成交";
  core->Deliver(o);

  const std::string head = "通知: 账户 A, 订单号:101, 合约代码:SHFE.cu2201, 开平:OPEN, 方向:BUY, 委托数量:2, 未成交数量:";
  EXPECT_EQ(pa.lines, (std::vector<std::string>{
                          head + "2, 价格:70000.000000, 状态:ALIVE",
                          head + "1, 价格:70000.000000, 状态:ALIVE",
                          head + "0, 价格:70000.000000, 状态:FINISHED, 信息:全部成交",
                      }));
  EXPECT_TRUE(pb.lines.empty());  // another account's order
}

TEST_F(Notices, RelayAccountGetsNoOrderNotices) {
  // A relay account still prints connection and server notices, but tracking its orders prints
  // nothing.
  PlainAccount relay("R", Zelvar2::kAccountKindRelay);
  relay.SetApi(core);
  Printed pr;
  relay.SubscribeNotice(pr.fn());
  relay.TrackOrderStatus(pr.fn());
  core->Deliver(MakeOrder("R", "1"));
  core->Deliver(MakeNotice("1", "hello"));
  EXPECT_EQ(pr.lines, (std::vector<std::string>{"通知: 账户 R 与交易服务器的网络连接已建立.", "通知: 账户 R hello"}));
}

// The account is destroyed inside the block, so a later delivery for key "A" must not reach its
// printer.
TEST_F(Notices, DestroyedAccountStopsPrinting) {
  Printed pc;
  {
    PlainAccount gone("A");
    gone.SetApi(core);
    gone.TrackOrderStatus(pc.fn());
  }
  core->Deliver(MakeOrder("A", "1"));
  EXPECT_TRUE(pc.lines.empty());
}

// The order notice text for hand-made node versions.
TEST(OrderNoticeText, VersionsAndEdgeCases) {
  using Node = ostrel::ContentNode<fu::Order>;
  // Wraps a copy of the order as an immutable shared version for the node's slots.
  auto v = [](fu::Order o) { return std::make_shared<const fu::Order>(std::move(o)); };
  auto base = MakeOrder("A", "7");

  // A snapshot but no latest version gives no text.
  Node deleted;
  deleted.snapshot = v(base);
  EXPECT_FALSE(Zelvar2::OrderNoticeText("A", deleted));

  Node unpublished;  // no snapshot yet: the fields come from latest
  unpublished.latest = v(base);
  auto text = Zelvar2::OrderNoticeText("A", unpublished);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("订单号:7,"), std::string::npos);

  // Out-of-range offset, direction and status codes give empty names. The price keeps six
  // decimals, even when negative.
  auto odd = base;
  odd.offset = 42;
  odd.direction = -1;
  odd.status = 9;
  odd.limit_price = -0.5;
  Node unnamed;
  unnamed.latest = unnamed.snapshot = v(odd);
  EXPECT_EQ(*Zelvar2::OrderNoticeText("A", unnamed),
            "通知: 账户 A, 订单号:7, 合约代码:SHFE.cu2201, 开平:, 方向:, 委托数量:2, 未成交数量:2, 价格:-0.500000, 状态:");

  // The message piece depends on the published message, its text on the latest one.
  auto refused = base;
  refused.status = 2;
  refused.last_msg = "已撤单";
  auto silent = base;
  silent.status = 2;
  Node msg_later;
  msg_later.snapshot = v(silent);
  msg_later.latest = v(refused);
  // The snapshot has no message, so the "信息" piece is left out even though latest has one.
  EXPECT_EQ(Zelvar2::OrderNoticeText("A", msg_later)->find("信息"), std::string::npos);
  Node msg_both;
  msg_both.snapshot = v(refused);
  auto newer = refused;
  newer.last_msg = "撤单成功";
  msg_both.latest = v(newer);
  // Both versions have a message, so the piece appears. Its text, taken after the last ", ", comes
  // from latest.
  EXPECT_EQ(Zelvar2::OrderNoticeText("A", msg_both)->substr(Zelvar2::OrderNoticeText("A", msg_both)->rfind(", ")),
            ", 信息:撤单成功");

  Node unchanged;
  // Three equal versions mean nothing changed, so no text.
  unchanged.latest = unchanged.snapshot = unchanged.prev_snapshot = v(base);
  EXPECT_FALSE(Zelvar2::OrderNoticeText("A", unchanged));
  // The account name must match the order's key.
  EXPECT_FALSE(Zelvar2::OrderNoticeText("B", unpublished));

  auto huge = base;
  // 1e30 is not exactly a double, so six-decimal fixed notation prints every digit of the nearest
  // double.
  huge.limit_price = 1e30;
  Node big;
  big.latest = big.snapshot = v(huge);
  EXPECT_NE(Zelvar2::OrderNoticeText("A", big)->find("价格:1000000000000000019884624838656.000000,"),
            std::string::npos);
}

// Order callbacks fire inside core cycles, which an insertion runs with the interpreter lock
// held; the printer prints through Python as it is.
TEST_F(Notices, PrinterRunsWithTheLockInsideBlockingCalls) {
  py::list out;
  std::vector<bool> lock_held;
  // Records whether the lock was already held on entry. gil_scoped_acquire nests when it is.
  Zelvar2::NotifyFunction python_printer = [&](const std::string& text) {
    lock_held.push_back(PyGILState_Check() != 0);
    py::gil_scoped_acquire gil;
    out.append(py::str(text));
  };
  a.TrackOrderStatus(python_printer);
  // The handler names the order and stores it within the insertion's core cycle, so the
  // tracked-order callback fires there.
  core->handlers[fu::InsertOrder::kCode] = [this](ostrel::UserCommand& c) {
    static_cast<fu::InsertOrder&>(c).order_id = "5";
    core->Put(MakeOrder("A", "5"));
  };
  auto cmd = std::make_shared<fu::InsertOrder>();
  a.InsertOrder(cmd, python_printer);
  // The printer is given both to tracking and to the insertion, yet exactly one call is expected,
  // with the lock held.
  ASSERT_EQ(lock_held, std::vector<bool>{true});
  ASSERT_EQ(py::len(out), 1u);
  EXPECT_NE(out[0].cast<std::string>().find("订单号:5,"), std::string::npos);
}

}  // namespace
