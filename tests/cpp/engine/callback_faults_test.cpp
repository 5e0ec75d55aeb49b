// A callback that throws, of every kind: the others still run, the store stays consistent,
// and the first error reaches the caller of RunOnce once the cycle is complete.

#include <stdexcept>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "market/market_service.h"
#include "ostrel/time.h"
#include "record_store/commands.h"

namespace enginetest {
namespace {

using ExchangeNodePtr = std::shared_ptr<ostrel::ContentNode<Exchange>>;

// RunOnce's exception text ("" when it returned).
std::string RunOnceError(ostrel::engine::Engine& engine) {
  // Turns any std::exception escaping RunOnce into its what() text. The change count from a normal
  // return is dropped, so checks of the count call RunOnce directly.
  try {
    engine.RunOnce(0);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Two records pass through every view. a_thrower throws only on "bad", yet b_counter, the keyed
// view and the second view still see both names. RunOnce reports the first error in walk order,
// not the keyed view's later logic_error.
TEST_F(EngineTest, ThrowingViewUpdateCallbackStopsNoOtherViewCallbackOrAction) {
  std::vector<std::string> first_seen, second_seen, keyed_seen;
  auto first = db().CreateView<Exchange>(nullptr, nullptr);
  first->AddUpdateCallback("a_thrower", [](ExchangeNodePtr node) {
    if (node->latest->name == "bad") throw std::runtime_error("update failed");
  });
  first->AddUpdateCallback("b_counter", [&](ExchangeNodePtr node) { first_seen.push_back(node->latest->name); });
  auto keyed = db().readers[0]->CreateView<int, Exchange>(7, nullptr, nullptr);
  keyed->AddUpdateCallback("k", [&](ExchangeNodePtr node) {
    keyed_seen.push_back(node->latest->name);
    throw std::logic_error("second fault");  // later in the walk: not the one reported
  });
  auto second = db().CreateView<Exchange>(nullptr, nullptr);
  second->AddUpdateCallback("c", [&](ExchangeNodePtr node) { second_seen.push_back(node->latest->name); });
  probe->to_write = {MakeExchange("P", "bad"), MakeExchange("Q", "good")};

  EXPECT_EQ(RunOnceError(*engine), "update failed");

  const std::vector<std::string> both{"bad", "good"};
  EXPECT_EQ(first_seen, both);
  EXPECT_EQ(second_seen, both);
  EXPECT_EQ(keyed_seen, both);
  // Each view still holds both records and lists both as changed, so the throws left no view
  // half-updated.
  for (const auto* view : {first.get(), second.get(), keyed.get()}) {
    EXPECT_EQ(view->records().size(), 2u);
    EXPECT_EQ(view->changed().size(), 2u);
  }
  auto p = ExchangeNode("P");
  ASSERT_TRUE(p && p->snapshot);
  EXPECT_EQ(p->snapshot->name, "bad");
  // After the cycle, prev and latest are the same record, as for any node whose update finished,
  // even though a callback threw on P.
  EXPECT_EQ(p->prev, p->latest);
  EXPECT_EQ(ExchangeNode("Q")->snapshot->name, "good");
  // A second cycle finds nothing to do and reports zero changes, so the throwing cycle left
  // nothing queued to redo.
  EXPECT_EQ(engine->RunOnce(0), 0);
}

// Change callbacks follow the same rule. The throw on X does not stop b_counter or the second view
// from seeing both records. The async answer queued in the same cycle is still delivered exactly
// once.
TEST_F(EngineTest, ThrowingChangeCallbackStopsNoOtherChangeCallback) {
  std::vector<std::string> later_same_view, other_view;
  auto first = db().CreateView<Exchange>(nullptr, nullptr);
  first->AddChangeCallback("a_thrower", [](ExchangeNodePtr node) {
    if (node->snapshot->name == "x") throw std::runtime_error("change failed");
  });
  first->AddChangeCallback("b_counter", [&](ExchangeNodePtr node) { later_same_view.push_back(node->snapshot->name); });
  auto second = db().CreateView<Exchange>(nullptr, nullptr);
  second->AddChangeCallback("c", [&](ExchangeNodePtr node) {
    other_view.push_back(node->snapshot->name);
    throw std::logic_error("second fault");
  });
  int async_calls = 0;
  engine->AsyncRequest<ProbeCommand>(std::make_shared<ProbeCommand>(kAnswerNow),
                                     [&](std::shared_ptr<ProbeCommand>) { ++async_calls; });
  probe->to_write = {MakeExchange("X", "x"), MakeExchange("Y", "y")};

  EXPECT_EQ(RunOnceError(*engine), "change failed");

  const std::vector<std::string> both{"x", "y"};
  EXPECT_EQ(later_same_view, both);
  EXPECT_EQ(other_view, both);
  EXPECT_EQ(async_calls, 1);
  // The next update runs every callback again.
  later_same_view.clear();
  other_view.clear();
  // Only Y changes now. a_thrower ignores y2, so the only error left is the second view's
  // logic_error, and RunOnce reports that one this time.
  probe->to_write = {MakeExchange("Y", "y2")};
  EXPECT_EQ(RunOnceError(*engine), "second fault");
  EXPECT_EQ(later_same_view, std::vector<std::string>{"y2"});
  EXPECT_EQ(other_view, std::vector<std::string>{"y2"});
}

// Both async callbacks throw. Both still run, in request order, and the first error is the one
// reported. The change callback still fires for both written records, two calls in all.
TEST_F(EngineTest, ThrowingAsyncCallbackStopsNoOtherDelivery) {
  std::vector<int> delivered;
  auto a = std::make_shared<ProbeCommand>(kAnswerNow, "A", "a");
  auto b = std::make_shared<ProbeCommand>(kAnswerNow, "B", "b");
  engine->AsyncRequest<ProbeCommand>(a, [&](std::shared_ptr<ProbeCommand>) {
    delivered.push_back(1);
    throw std::runtime_error("async failed");
  });
  engine->AsyncRequest<ProbeCommand>(b, [&](std::shared_ptr<ProbeCommand>) {
    delivered.push_back(2);
    throw std::logic_error("second fault");
  });
  int change_calls = 0;
  auto view = db().CreateView<Exchange>(nullptr, nullptr);
  view->AddChangeCallback("count", [&](ExchangeNodePtr) { ++change_calls; });

  EXPECT_EQ(RunOnceError(*engine), "async failed");

  EXPECT_EQ(delivered, (std::vector<int>{1, 2}));
  EXPECT_EQ(change_calls, 2);
  EXPECT_EQ(a->state, 2);
  EXPECT_EQ(b->state, 2);
  // A later cycle returns zero and invokes neither callback again, so a callback that threw is not
  // re-delivered.
  EXPECT_EQ(engine->RunOnce(0), 0);  // each delivered once
  EXPECT_EQ(delivered.size(), 2u);
}

// A view callback that throws while the market applies its link targets inside a command.
TEST(MarketCommandCallbackFault, CommandAndSubscriptionStillFinish) {
  // Shared test state is reset, and the clock and date are fixed, so the subscription resolves the
  // same way on every run.
  ostrel::testing::ResetAll();
  ostrel::testing::UseManualClock(1000000000000LL);
  ostrel::MockDateTime(ostrel::StringToEpochNano("2024-06-12 10:00:00"));
  auto api = ostrel::ZvApi::Create(ostrel::ZvApiOptions{}, nullptr);
  auto db = api->GetNodeDb();
  std::vector<std::string> seen;
  auto view = db->CreateView<ostrel::md::Instrument>(nullptr, nullptr);
  view->AddUpdateCallback("a_thrower", [](std::shared_ptr<ostrel::ContentNode<ostrel::md::Instrument>> node) {
    if (node->latest->symbol != "CONT.SHFE.cu") throw std::runtime_error("instrument callback failed");
  });
  view->AddUpdateCallback("b_counter", [&](std::shared_ptr<ostrel::ContentNode<ostrel::md::Instrument>> node) {
    seen.push_back(node->latest->symbol);
  });

  auto info = std::make_shared<ostrel::md::SubscribeObjectInfo>();
  info->symbols = {"CONT.SHFE.cu"};
  api->Request(info);
  std::string error;
  // Runs at most ten cycles until the command finishes, keeping the last runtime_error text. The
  // throwing callback must not stop the command from reaching state 2 with result 0.
  for (int i = 0; i < 10 && info->state != 2; ++i) {
    try {
      api->RunOnce(0);
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
  }
  EXPECT_EQ(error, "instrument callback failed");
  ASSERT_EQ(info->state, 2);
  EXPECT_EQ(info->result_code, 0) << info->error_msg;
  auto& nodes = db->NodeMap<ostrel::md::Instrument>();
  ASSERT_EQ(nodes.count("CONT.SHFE.cu"), 1u);
  const auto& cont = nodes.at("CONT.SHFE.cu")->snapshot;
  ASSERT_TRUE(cont);
  // The link from the continuous symbol to its underlying is filled in, and it points at the node
  // whose symbol equals the link key.
  ASSERT_TRUE(cont->underlying_symbol.node);
  EXPECT_EQ(cont->underlying_symbol.node->snapshot->symbol, cont->underlying_symbol.key);
  // b_counter saw the underlying's update before the continuous symbol's.
  EXPECT_EQ(seen, (std::vector<std::string>{cont->underlying_symbol.key, "CONT.SHFE.cu"}));
  // Stopping before releasing the api, then resetting again, keeps this core from leaking state
  // into later tests.
  api->Stop();
  api.reset();
  ostrel::testing::ResetAll();
}

}  // namespace
}  // namespace enginetest
