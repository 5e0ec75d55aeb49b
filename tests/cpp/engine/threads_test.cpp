// Other threads: Stop ends the owner's wait at once, requests from other threads are queued
// for the owner, and threads take turns at running cycles.

#include <atomic>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine_fixture.h"

namespace enginetest {
namespace {

constexpr int64_t kForever = std::numeric_limits<int64_t>::max();

// A probe that notes the thread of its OnStop.
struct ThreadNotingProbe : ProbeService {
  void OnStop() override {
    ++stops;
    stop_thread = std::this_thread::get_id();
  }
  std::thread::id stop_thread;
};

TEST(EngineThreads, StopFromAnotherThreadEndsAnEndlessWaitAndTheOwnerFailsThePending) {
  ostrel::testing::ResetAll();
  // Repeated so the Stop lands before, during and after the owner starts waiting.
  for (int round = 0; round < 20; ++round) {
    auto engine = std::make_shared<ostrel::engine::Engine>(ostrel::ZvApiOptions{}, nullptr);
    auto probe = std::make_shared<ThreadNotingProbe>();
    engine->AddService(probe);
    ASSERT_GT(engine->RunOnce(0), 0);
    auto kept = std::make_shared<ProbeCommand>(kKeep);
    kept->timeout_ms = 3600000;
    std::thread::id callback_thread;
    engine->AsyncRequest<ProbeCommand>(kept, [&](std::shared_ptr<ProbeCommand>) {
      callback_thread = std::this_thread::get_id();
    });
    ASSERT_GT(engine->RunOnce(0), 0);
    ASSERT_EQ(kept->state, 0);

    std::thread stopper([&] { engine->Stop(); });
    // Returns only when woken: a missed wake-up hangs here until the test's time limit.
    const int changes = engine->RunOnce(kForever);
    stopper.join();
    EXPECT_GT(changes, 0);  // the stopped command's callback, delivered by this very call
    EXPECT_EQ(kept->state, 2);
    EXPECT_EQ(kept->result_code, ostrel::engine::kResultStopped);
    EXPECT_EQ(callback_thread, std::this_thread::get_id());
    EXPECT_EQ(probe->stops, 1);
    EXPECT_EQ(probe->stop_thread, std::this_thread::get_id());  // never on the stopper's thread
    EXPECT_EQ(engine->RunOnce(kForever), 0);                     // stopped: returns at once
  }
}

TEST(EngineThreads, EndWaitFromAnotherThreadEndsTheOwnersCurrentOrNextWait) {
  ostrel::testing::ResetAll();
  auto engine = std::make_shared<ostrel::engine::Engine>(ostrel::ZvApiOptions{}, nullptr);
  engine->AddService(std::make_shared<ProbeService>());
  ASSERT_GT(engine->RunOnce(0), 0);
  // Repeated so the call lands before, during and after the owner starts waiting; a missed
  // wake-up hangs here until the test's time limit.
  for (int round = 0; round < 20; ++round) {
    std::thread producer([&] { engine->EndWait(); });
    EXPECT_EQ(engine->RunOnce(kForever), 0);  // nothing was due: woken with no changes
    producer.join();
  }
  EXPECT_FALSE(engine->stopped());
}

TEST(EngineThreads, RequestsFromOtherThreadsAreAnsweredByTheOwner) {
  ostrel::testing::ResetAll();
  auto engine = std::make_shared<ostrel::engine::Engine>(ostrel::ZvApiOptions{}, nullptr);
  auto probe = std::make_shared<ProbeService>();
  engine->AddService(probe);
  constexpr int kThreads = 4;
  constexpr int kEach = 250;
  std::vector<std::shared_ptr<ProbeCommand>> commands;
  for (int i = 0; i < kThreads * kEach; ++i) {
    commands.push_back(std::make_shared<ProbeCommand>(kAnswerNow, "E" + std::to_string(i), "n"));
  }
  int delivered = 0;  // touched by callbacks only, on the owner's thread
  bool foreign_callback = false;
  const std::thread::id owner = std::this_thread::get_id();
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = t * kEach; i < (t + 1) * kEach; ++i) {
        engine->AsyncRequest<ProbeCommand>(commands[i], [&](std::shared_ptr<ProbeCommand>) {
          ++delivered;
          foreign_callback = foreign_callback || std::this_thread::get_id() != owner;
        });
      }
    });
  }
  // Each request wakes the wait, so the owner never waits long for the last one.
  while (delivered < kThreads * kEach) engine->RunOnce(kForever);
  for (auto& s : senders) s.join();
  EXPECT_FALSE(foreign_callback);
  for (const auto& c : commands) {
    EXPECT_EQ(c->state, 2);
    EXPECT_EQ(c->result_code, 0);
  }
  EXPECT_EQ(engine->GetNodeDb()->NodeMap<Exchange>().size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(engine->PendingCommandCount(), 0u);
}

TEST(EngineThreads, RequestFromAnotherThreadOnAStoppedCoreFailsInTheOwnersNextCycle) {
  ostrel::testing::ResetAll();
  auto engine = std::make_shared<ostrel::engine::Engine>(ostrel::ZvApiOptions{}, nullptr);
  engine->AddService(std::make_shared<ProbeService>());
  engine->Stop();
  auto c = std::make_shared<ProbeCommand>(kAnswerNow, "L", "l");
  std::thread sender([&] { engine->Request(c); });
  sender.join();
  EXPECT_EQ(engine->PendingCommandCount(), 1u);
  EXPECT_EQ(engine->RunOnce(kForever), 0);
  EXPECT_EQ(c->state, 2);
  EXPECT_EQ(c->result_code, ostrel::engine::kResultStopped);
  EXPECT_EQ(engine->PendingCommandCount(), 0u);
}

// A command's sender may poll its state on its own thread while the owner's cycle finishes it:
// once state reads 2, the outcome is there to read.
TEST(EngineThreads, ASenderPollingItsCommandsStateSeesTheOutcomeOnceItReadsFinished) {
  ostrel::testing::ResetAll();
  auto engine = std::make_shared<ostrel::engine::Engine>(ostrel::ZvApiOptions{}, nullptr);
  engine->AddService(std::make_shared<ProbeService>());
  ASSERT_GT(engine->RunOnce(0), 0);
  constexpr int kCommands = 200;
  std::atomic<bool> sent_all{false};
  std::vector<std::string> outcomes;
  std::thread sender([&] {
    for (int i = 0; i < kCommands; ++i) {
      auto c = std::make_shared<ProbeCommand>(kAnswerNow, "S" + std::to_string(i), "s");
      engine->Request(c);
      while (c->state != 2) std::this_thread::yield();
      outcomes.push_back(std::to_string(c->result_code) + c->error_msg);
    }
    sent_all = true;
  });
  while (!sent_all.load()) engine->RunOnce(10);
  sender.join();
  EXPECT_EQ(outcomes, std::vector<std::string>(kCommands, "0"));
}

// A thread blocked in RunOnce waiting for news gives its turn to a thread that asks for one, then
// takes it back and waits on: the other thread's call never waits for the first one's wait.
TEST(EngineThreads, AThreadWaitingForNewsLetsAnotherHaveItsTurnAndWaitsOn) {
  ostrel::testing::ResetAll();
  auto engine = std::make_shared<ostrel::engine::Engine>(ostrel::ZvApiOptions{}, nullptr);
  engine->AddService(std::make_shared<ProbeService>());
  ASSERT_GT(engine->RunOnce(0), 0);
  std::atomic<int> waits{0};
  engine->SetWaitHook([&](const std::function<void()>& wait) {
    ++waits;
    wait();
  });
  EXPECT_EQ(engine->RunOnce(0), 0);  // no wait: no hook
  EXPECT_EQ(waits.load(), 0);
  std::atomic<bool> first_returned{false};
  int first = -1;
  std::thread waiter([&] {
    first = engine->RunOnce(kForever);
    first_returned = true;
  });
  while (waits.load() == 0) std::this_thread::yield();
  // Would wait for ever (the test's time limit) if the turn were not given.
  EXPECT_EQ(engine->RunOnce(0), 0);
  EXPECT_FALSE(first_returned.load()) << "the waiting thread's call ended instead of waiting on";
  engine->EndWait();
  waiter.join();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(waits.load(), 1);
}

// A service whose work another thread makes due without waking anybody.
struct FlagService : ostrel::Service {
  std::string Name() const override { return "flag"; }
  std::vector<int32_t> CommandCodes() const override { return {}; }
  void OnCommand(CycleContext&, const std::shared_ptr<UserCommand>&) override {}
  void OnCycle(CycleContext& ctx) override {
    if (due.exchange(false)) ctx.NoteChanges(1);
  }
  int64_t NextDueNs() const override { return due.load() ? 0 : ostrel::kNeverDue; }
  std::atomic<bool> due{false};
};

// A thread that gave its turn away while the other ran a cycle returns at once with 1: its
// caller looks at what that cycle changed.
TEST(EngineThreads, AThreadThatGaveItsTurnToACycleReturnsAtOnce) {
  ostrel::testing::ResetAll();
  auto engine = std::make_shared<ostrel::engine::Engine>(ostrel::ZvApiOptions{}, nullptr);
  auto flag = std::make_shared<FlagService>();
  engine->AddService(flag);
  ASSERT_GT(engine->RunOnce(0), 0);
  std::atomic<bool> waiting{false};
  const std::thread::id main = std::this_thread::get_id();
  engine->SetWaitHook([&](const std::function<void()>& wait) {
    waiting = true;
    wait();
  });
  // Work that turns up once the asker has the turn, for it to do.
  engine->SetTurnWaitHook([&](const std::function<void()>& wait) {
    wait();
    if (std::this_thread::get_id() == main) flag->due = true;
  });
  int first = -1;
  std::thread waiter([&] { first = engine->RunOnce(kForever); });
  while (!waiting.load()) std::this_thread::yield();
  EXPECT_GT(engine->RunOnce(0), 0);  // the asker ran the cycle
  waiter.join();                     // would wait for ever if the waiter waited on
  EXPECT_EQ(first, 1);
}

// A second thread's RunOnce waits, through the turn-wait hook, for the running cycle to end and
// then runs a cycle of its own; the running thread calling again from a callback is refused.
TEST_F(EngineTest, AnotherThreadsCycleWaitsForTheRunningOneToEnd) {
  std::atomic<int> hook_calls{0};
  engine->SetTurnWaitHook([&](const std::function<void()>& wait) {
    ++hook_calls;
    wait();
  });
  std::string nested;
  std::atomic<bool> other_done{false};
  bool other_done_in_cycle = true;
  int other_changes = -1;
  std::thread other;
  auto view = db().CreateView<Exchange>(nullptr, nullptr);
  view->AddChangeCallback("other_thread", [&](std::shared_ptr<ostrel::ContentNode<Exchange>> node) {
    if (node->latest->exchange_id != "A") return;
    try {
      engine->RunOnce(0);
    } catch (const std::logic_error& e) {
      nested = e.what();
    }
    probe->to_write.push_back(MakeExchange("B", "b"));  // for the next cycle: the other thread's
    other = std::thread([&] {
      other_changes = engine->RunOnce(0);
      other_done = true;
    });
    while (hook_calls.load() == 0) std::this_thread::yield();
    other_done_in_cycle = other_done.load();
  });
  WriteInCycle("A", "a");
  other.join();
  EXPECT_EQ(nested, "core: RunOnce was called from inside a cycle");
  EXPECT_FALSE(other_done_in_cycle) << "the other thread ran while this cycle was running";
  EXPECT_EQ(hook_calls.load(), 1);
  EXPECT_GT(other_changes, 0);
  EXPECT_EQ(db().NodeMap<Exchange>().count("B"), 1u);
  // The core is free again for this thread.
  EXPECT_EQ(engine->RunOnce(0), 0);
}

// A hook that returns without waiting leaves the caller without the turn: refused, and the core
// goes on serving the thread inside it.
TEST_F(EngineTest, ATurnWaitHookThatDoesNotWaitIsRefused) {
  engine->SetTurnWaitHook([](const std::function<void()>&) {});
  std::string refused;
  auto view = db().CreateView<Exchange>(nullptr, nullptr);
  view->AddChangeCallback("other_thread", [&](std::shared_ptr<ostrel::ContentNode<Exchange>>) {
    std::thread other([&] {
      try {
        engine->RunOnce(0);
      } catch (const std::logic_error& e) {
        refused = e.what();
      }
    });
    other.join();
  });
  WriteInCycle("A", "a");
  EXPECT_EQ(refused, "core: the turn-wait hook returned without waiting");
  WriteInCycle("B", "b");
}

// Threads that take turns many times: every cycle runs alone, none is refused or lost.
TEST_F(EngineTest, ThreadsTakingTurnsNeverRunTwoCyclesAtOnce) {
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  auto view = db().CreateView<Exchange>(nullptr, nullptr);
  view->AddChangeCallback("count", [&](std::shared_ptr<ostrel::ContentNode<Exchange>>) {
    if (++inside > 1) overlapped = true;
    std::this_thread::yield();
    --inside;
  });
  constexpr int kThreads = 4;
  constexpr int kEach = 300;
  std::vector<std::thread> threads;
  std::atomic<int> errors{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        try {
          Send(kAnswerNow, "T" + std::to_string(t) + "_" + std::to_string(i), "x");
          engine->RunOnce(0);
        } catch (...) {
          ++errors;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  while (engine->RunOnce(0) > 0) {
  }
  EXPECT_EQ(errors.load(), 0);
  EXPECT_FALSE(overlapped.load());
  EXPECT_EQ(db().NodeMap<Exchange>().size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(engine->PendingCommandCount(), 0u);
}

}  // namespace
}  // namespace enginetest
