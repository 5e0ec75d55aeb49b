// RunUntilReady, ZvSyncRequest and WaitInterruptibly against a fake core, inside an embedded
// interpreter.
#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/common.h"

namespace {

// A core that records its cycles and whether the interpreter lock was held in them.
class FakeCore : public ostrel::ZvApi {
 public:
  int RunOnce(int64_t wait_ms) override {
    waits.push_back(wait_ms);
    lock_held_in_cycle.push_back(PyGILState_Check() != 0);
    if (on_cycle) on_cycle(static_cast<int>(waits.size()));
    return 1;
  }
  void PublishQuietUpdate() override {}
  void Request(std::shared_ptr<ostrel::UserCommand> command) override {
    lock_held_in_request = PyGILState_Check() != 0;
    pending = command;
    if (on_request) on_request(*command);
  }
  void RequestWithCallback(std::shared_ptr<ostrel::UserCommand> command, ostrel::CommandCallback) override {
    Request(std::move(command));
  }
  std::shared_ptr<ostrel::NodeDb> GetNodeDb() override { return nullptr; }
  std::shared_ptr<ostrel::md::SeriesStore> GetSeriesStore() override { return nullptr; }
  ostrel::TradeUnitStore* GetTradeUnitStore() override { return nullptr; }
  ostrel::future::AccountHisStore* GetAccountHisStore() override { return nullptr; }
  void Stop() override {}

  std::vector<int64_t> waits;
  std::vector<bool> lock_held_in_cycle;
  bool lock_held_in_request = true;
  std::shared_ptr<ostrel::UserCommand> pending;
  std::function<void(int)> on_cycle;
  std::function<void(ostrel::UserCommand&)> on_request;
};

// A steady clock that moves only when told to.
struct ManualClock {
  std::chrono::steady_clock::time_point now{};
  SteadyNow fn() {
    return [this] { return now; };
  }
};

constexpr char kTimeout[] = "接收数据超时，请检查客户端及网络是否正常.";

TEST(RunUntilReady, ConditionAlreadyTrueRunsNoCycle) {
  auto core = std::make_shared<FakeCore>();
  RunUntilReady(core, [] { return true; }, 60);
  EXPECT_TRUE(core->waits.empty());
  EXPECT_TRUE(PyGILState_Check());
}

// Cycles keep the lock: what Python can see changes under it. The core gives it up only while
// it blocks (its wait hook, tested below).
TEST(RunUntilReady, HoldsTheLockInItsCycles) {
  auto core = std::make_shared<FakeCore>();
  int tests = 0;
  std::vector<bool> lock_in_condition;
  RunUntilReady(core,
                [&] {
                  lock_in_condition.push_back(PyGILState_Check() != 0);
                  return ++tests == 4;
                },
                60);
  EXPECT_EQ(core->waits, (std::vector<int64_t>{60, 60, 60}));  // the wait limit equals the limit number
  EXPECT_EQ(core->lock_held_in_cycle, (std::vector<bool>{true, true, true}));
  EXPECT_EQ(lock_in_condition, (std::vector<bool>{true, true, true, true}));
  EXPECT_TRUE(PyGILState_Check());
}

TEST(RunUntilReady, TimesOutAfterTheLimitStrictly) {
  auto core = std::make_shared<FakeCore>();
  ManualClock clock;
  core->on_cycle = [&](int) { clock.now += std::chrono::seconds(20); };
  try {
    RunUntilReady(core, [] { return false; }, 60, clock.fn());
    FAIL() << "no time-out";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), kTimeout);
  }
  // Tests at 0, 20, 40 and 60 s run a cycle (60 s is not more than 60 s); the test at 80 s fails.
  EXPECT_EQ(core->waits.size(), 4u);
  EXPECT_TRUE(PyGILState_Check());
}

TEST(RunUntilReady, ConditionMetInTheLastCycleIsSeen) {
  auto core = std::make_shared<FakeCore>();
  ManualClock clock;
  bool ready = false;
  core->on_cycle = [&](int n) {
    clock.now += std::chrono::seconds(61);
    ready = n == 1;
  };
  EXPECT_NO_THROW(RunUntilReady(core, [&] { return ready; }, 60, clock.fn()));
  EXPECT_EQ(core->waits.size(), 1u);
}

TEST(RunUntilReady, ExceptionsRetakeTheLock) {
  auto core = std::make_shared<FakeCore>();
  core->on_cycle = [](int) { throw std::logic_error("cycle failed"); };
  EXPECT_THROW(RunUntilReady(core, [] { return false; }, 60), std::logic_error);
  EXPECT_TRUE(PyGILState_Check());
  EXPECT_THROW(RunUntilReady(core, std::function<bool()>(), 60), std::bad_function_call);
  EXPECT_EQ(core->waits.size(), 1u);
}

TEST(ZvSyncRequest, RunsCyclesUntilTheCommandIsFinished) {
  struct Case {
    int finish_in_cycle;  // 0: finished inside Request
    size_t cycles;
  } cases[] = {{0, 0}, {1, 1}, {3, 3}};
  for (const auto& c : cases) {
    auto core = std::make_shared<FakeCore>();
    auto command = std::make_shared<ostrel::UserCommand>(3);
    if (c.finish_in_cycle == 0) {
      core->on_request = [](ostrel::UserCommand& cmd) { cmd.state = 2; };
    } else {
      core->on_cycle = [&](int n) {
        if (n == c.finish_in_cycle) core->pending->state = 2;
      };
    }
    ZvSyncRequest(core, command, 60000);
    EXPECT_EQ(core->pending, command);
    EXPECT_EQ(core->waits.size(), c.cycles) << c.finish_in_cycle;
    for (int64_t w : core->waits) EXPECT_EQ(w, 100);  // with Python, cycles of 100 ms so Ctrl+C is seen
    EXPECT_TRUE(core->lock_held_in_request);
    for (bool held : core->lock_held_in_cycle) EXPECT_TRUE(held);
    EXPECT_TRUE(PyGILState_Check());
  }
}

TEST(ZvSyncRequest, ExceptionRetakesTheLockAndDropsTheCopy) {
  auto core = std::make_shared<FakeCore>();
  auto command = std::make_shared<ostrel::UserCommand>(3);
  core->on_request = [](ostrel::UserCommand&) { throw std::runtime_error("refused"); };
  EXPECT_THROW(ZvSyncRequest(core, command, 60000), std::runtime_error);
  EXPECT_TRUE(PyGILState_Check());
  core->pending.reset();
  EXPECT_EQ(command.use_count(), 1);
  EXPECT_THROW(ZvSyncRequest(nullptr, command, 60000), std::invalid_argument);
  EXPECT_THROW(ZvSyncRequest(core, nullptr, 60000), std::invalid_argument);
}

TEST(Waits, CtrlCEndsEachWaitAfterTheCycleItArrivedIn) {
  struct Case {
    const char* name;
    std::function<void(std::shared_ptr<FakeCore>, std::shared_ptr<ostrel::UserCommand>)> wait;
    bool lock_held;  // in the step
  } cases[] = {
      {"RunUntilReady", [](auto core, auto) { RunUntilReady(core, [] { return false; }, 60); }, true},
      {"ZvSyncRequest", [](auto core, auto command) { ZvSyncRequest(core, command, 60000); }, true},
      {"WaitInterruptibly",
       [](auto core, auto) {
         WaitInterruptibly([core](long slice_ms) {
           core->RunOnce(slice_ms);
           return false;
         });
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto core = std::make_shared<FakeCore>();
    auto command = std::make_shared<ostrel::UserCommand>(3);
    core->on_cycle = [](int n) {
      if (n == 2) PyErr_SetInterrupt();  // as a SIGINT arriving during the second cycle
    };
    try {
      c.wait(core, command);
      FAIL() << "not interrupted";
    } catch (pybind11::error_already_set& e) {
      EXPECT_TRUE(e.matches(PyExc_KeyboardInterrupt)) << e.what();
    }
    EXPECT_EQ(core->waits.size(), 2u);
    EXPECT_EQ(core->lock_held_in_cycle, std::vector<bool>(2, c.lock_held));
    EXPECT_TRUE(PyGILState_Check());
    EXPECT_FALSE(PyErr_Occurred());
  }
}

// The core's hooks around its blocking waits: the lock is given up for the wait and retaken
// however it ends, except for a wait of wait_update (inside KeepingInterpreterLock) on the main
// thread; on another thread that one gives it up too, so the main thread runs meanwhile.
TEST(Waits, TheHooksGiveUpTheLockForTheWaitOnly) {
  NoteMainThread();  // as the module does when it loads
  struct Case {
    const char* name;
    std::function<void(const std::function<void()>&)> hook;
    bool keep;
    bool on_main;
    bool held_in_wait;
  } cases[] = {
      {"turn wait", WaitWithoutInterpreterLock, false, true, false},
      {"wait for news", WaitForNews, false, true, false},
      {"wait for news in wait_update", WaitForNews, true, true, true},
      {"turn wait on another thread", WaitWithoutInterpreterLock, false, false, false},
      {"wait for news on another thread", WaitForNews, false, false, false},
      {"wait for news in wait_update on another thread", WaitForNews, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = [&c] {
      EXPECT_EQ(OnMainThread(), c.on_main);
      std::optional<KeepingInterpreterLock> keep;
      if (c.keep) keep.emplace();
      bool held = !c.held_in_wait;
      c.hook([&] { held = PyGILState_Check() != 0; });
      EXPECT_EQ(held, c.held_in_wait);
      EXPECT_TRUE(PyGILState_Check());
      EXPECT_THROW(c.hook([] { throw std::logic_error("wait failed"); }), std::logic_error);
      EXPECT_TRUE(PyGILState_Check());
    };
    if (c.on_main) {
      run();
    } else {
      pybind11::gil_scoped_release released;
      std::thread([&run] {
        pybind11::gil_scoped_acquire acquired;
        run();
      }).join();
    }
  }
  // Outside the scope the lock is given up again.
  bool held = true;
  WaitForNews([&] { held = PyGILState_Check() != 0; });
  EXPECT_FALSE(held);
}

TEST(Waits, WorkWithoutTheLockToo) {
  auto core = std::make_shared<FakeCore>();
  pybind11::gil_scoped_release released;  // a caller that does not hold the lock is not a crash
  int tests = 0;
  RunUntilReady(core, [&] { return ++tests == 2; }, 60);
  auto command = std::make_shared<ostrel::UserCommand>(3);
  core->on_request = [](ostrel::UserCommand& cmd) { cmd.state = 2; };
  ZvSyncRequest(core, command, 60000);
  EXPECT_EQ(core->waits.size(), 1u);
  int steps = 0;
  WaitInterruptibly([&](long slice_ms) {
    EXPECT_EQ(slice_ms, 100);  // a signal is seen within one slice
    return ++steps == 2;
  });
  EXPECT_EQ(steps, 2);
}

}  // namespace
