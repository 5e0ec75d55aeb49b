// Commands: answers, time-outs, unknown codes, injected outcomes, the journal, Stop, waits.

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine_fixture.h"

namespace enginetest {
namespace {

// Nanoseconds per millisecond, used to advance the manual clock by millisecond time-outs.
constexpr int64_t kMs = 1000000;

// A sent command stays at state 0 until a cycle runs. A kAnswerNow command is answered and its
// records are written within that one RunOnce, which returns a positive change count.
TEST_F(EngineTest, AnsweredCommandFinishesWithItsRecordsInTheSameCycle) {
  auto c = Send(kAnswerNow, "SHFE", "Shanghai");
  EXPECT_EQ(c->state, 0);
  EXPECT_GT(engine->RunOnce(0), 0);
  EXPECT_EQ(c->state, 2);
  EXPECT_EQ(c->result_code, 0);
  auto node = ExchangeNode("SHFE");
  ASSERT_TRUE(node && node->snapshot);
  EXPECT_EQ(node->snapshot->name, "Shanghai");
}

// Request accepts an unregistered code. The next cycle finishes it with a nonzero result and a
// text naming the code.
TEST_F(EngineTest, UnknownCodeFailsInTheNextCycleWithAClearText) {
  auto c = std::make_shared<UserCommand>(4242);
  engine->Request(c);
  EXPECT_GT(engine->RunOnce(0), 0);
  EXPECT_EQ(c->state, 2);
  EXPECT_NE(c->result_code, 0);
  EXPECT_EQ(c->error_msg, "core: command code 4242 is not supported");
}

// The deadline is inclusive. At 10000 ms minus 1 ns the cycle does nothing and returns 0. At
// exactly 10000 ms the command finishes with kResultTimeout and leaves no pending command.
TEST_F(EngineTest, NeverAnsweredCommandFailsExactlyAtItsTimeOut) {
  auto c = Send(kIgnore);  // time-out 10000 ms, the default
  EXPECT_GT(engine->RunOnce(0), 0);
  EXPECT_EQ(c->state, 0);
  ostrel::testing::AdvanceClock(10000 * kMs - 1);
  EXPECT_EQ(engine->RunOnce(0), 0);
  EXPECT_EQ(c->state, 0);
  ostrel::testing::AdvanceClock(1);
  EXPECT_GT(engine->RunOnce(0), 0);
  EXPECT_EQ(c->state, 2);
  EXPECT_EQ(c->result_code, ostrel::engine::kResultTimeout);
  EXPECT_EQ(c->error_msg, "core: command 902 got no answer within 10000 ms");
  EXPECT_EQ(engine->PendingCommandCount(), 0u);
}

// The service answers in the same cycle the 50 ms deadline falls due. The answer wins, with result
// 0, and the service's single Finish call succeeds.
TEST_F(EngineTest, KeptCommandAnsweredLaterIsNotTimedOutTwice) {
  auto c = Send(kKeep, "K", "k", 50);
  EXPECT_GT(engine->RunOnce(0), 0);
  ostrel::testing::AdvanceClock(50 * kMs);
  probe->release_kept = true;  // the service answers in the cycle the time-out falls due
  EXPECT_GT(engine->RunOnce(0), 0);
  EXPECT_EQ(c->state, 2);
  EXPECT_EQ(c->result_code, 0);
  EXPECT_EQ(probe->finish_results, std::vector<bool>{true});
}

// Once the command has timed out, the service's later Finish returns false and the result stays
// kResultTimeout.
TEST_F(EngineTest, FinishAfterTimeOutIsRefused) {
  auto c = Send(kKeep, "K", "k", 1);
  ostrel::testing::AdvanceClock(1 * kMs);
  EXPECT_GT(engine->RunOnce(0), 0);
  EXPECT_EQ(c->result_code, ostrel::engine::kResultTimeout);
  probe->release_kept = true;
  EXPECT_GT(engine->RunOnce(0), 0);
  EXPECT_EQ(probe->finish_results, std::vector<bool>{false});
  EXPECT_EQ(c->result_code, ostrel::engine::kResultTimeout);
}

// An injected failure finishes the next command of its code with the given code and text and
// writes no records. An injected delay holds that command for exactly 300 ms, and InjectNoAnswer
// keeps it from the service until it times out.
TEST_F(EngineTest, InjectedOutcomes) {
  using ostrel::testing::InjectDelay;
  using ostrel::testing::InjectFailure;
  using ostrel::testing::InjectNoAnswer;

  InjectFailure(kAnswerNow, "refused by test", 7);
  auto failed = Send(kAnswerNow, "F", "f");
  auto normal = Send(kAnswerNow, "G", "g");  // the injection was for one command only
  EXPECT_GT(engine->RunOnce(0), 0);
  EXPECT_EQ(failed->state, 2);
  EXPECT_EQ(failed->result_code, 7);
  EXPECT_EQ(failed->error_msg, "refused by test");
  EXPECT_FALSE(ExchangeNode("F"));
  EXPECT_EQ(normal->result_code, 0);

  InjectDelay(kAnswerNow, 300);
  auto delayed = Send(kAnswerNow, "D", "d");
  EXPECT_GT(engine->RunOnce(0), 0);
  EXPECT_EQ(delayed->state, 0);
  ostrel::testing::AdvanceClock(299 * kMs);
  EXPECT_EQ(engine->RunOnce(0), 0);
  ostrel::testing::AdvanceClock(1 * kMs);
  EXPECT_GT(engine->RunOnce(0), 0);
  EXPECT_EQ(delayed->state, 2);
  EXPECT_EQ(delayed->result_code, 0);

  InjectNoAnswer(kAnswerNow);
  auto silent = Send(kAnswerNow, "S", "s", 20);
  // commands_seen is unchanged after the cycle, so the silenced command never reached the service.
  const int seen = probe->commands_seen;
  EXPECT_GT(engine->RunOnce(0), 0);
  EXPECT_EQ(probe->commands_seen, seen);
  ostrel::testing::AdvanceClock(20 * kMs);
  EXPECT_GT(engine->RunOnce(0), 0);
  EXPECT_EQ(silent->result_code, ostrel::engine::kResultTimeout);
}

// With the journal enabled, each Request is logged at once with its code and member JSON, even for
// an unsupported code. The password value is replaced by ***.
TEST_F(EngineTest, JournalKeepsCodesAndMembersWithSecretsMasked) {
  ostrel::testing::SetJournalEnabled(true);
  Send(kAnswerNow, "SHFE");
  engine->Request(std::make_shared<UserCommand>(4242));
  auto journal = ostrel::testing::Journal();
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0].code, kAnswerNow);
  EXPECT_EQ(journal[0].json, "{\"exchange_id\":\"SHFE\",\"password\":\"***\"}");
  EXPECT_EQ(journal[0].json.find("hunter2"), std::string::npos);
  EXPECT_EQ(journal[1].code, 4242);
  ostrel::testing::ClearJournal();
  EXPECT_TRUE(ostrel::testing::Journal().empty());
}

// Password, access_token and auth_code are masked inside nested objects and inside arrays, while
// user_name is not. An empty secret stays empty, and text that is not JSON comes back unchanged.
TEST(MaskSecrets, MasksEverySecretMemberAtAnyDepth) {
  using ostrel::engine::MaskSecrets;
  EXPECT_EQ(MaskSecrets("{\"user_name\":\"u\",\"Password\":\"p\",\"inner\":{\"access_token\":\"t\"},"
                        "\"list\":[{\"auth_code\":\"a\"}],\"client_secret\":\"\"}"),
            "{\"user_name\":\"u\",\"Password\":\"***\",\"inner\":{\"access_token\":\"***\"},"
            "\"list\":[{\"auth_code\":\"***\"}],\"client_secret\":\"\"}");
  EXPECT_EQ(MaskSecrets(""), "");
  EXPECT_EQ(MaskSecrets("not json"), "not json");
}

// The callback runs only in the cycle where the kept command is released, and it sees the command
// finished and its records stored. A later cycle 60 s on neither times it out again nor calls back
// twice.
TEST_F(EngineTest, AsyncRequestCallbackRunsExactlyOnceAfterTheCommandFinished) {
  int calls = 0;
  auto c = std::make_shared<ProbeCommand>(kKeep, "A", "a");
  engine->AsyncRequest<ProbeCommand>(c, [&](std::shared_ptr<ProbeCommand> done) {
    ++calls;
    EXPECT_EQ(done, c);
    EXPECT_EQ(done->state, 2);
    ASSERT_TRUE(ExchangeNode("A"));
    EXPECT_TRUE(ExchangeNode("A")->snapshot);
  });
  EXPECT_GT(engine->RunOnce(0), 0);
  EXPECT_EQ(calls, 0);
  probe->release_kept = true;
  EXPECT_GT(engine->RunOnce(0), 0);
  EXPECT_EQ(calls, 1);
  ostrel::testing::AdvanceClock(60000 * kMs);
  EXPECT_EQ(engine->RunOnce(0), 0);
  EXPECT_EQ(calls, 1);
}

// A command that fails for an unknown code still reaches its callback, once across two cycles.
TEST_F(EngineTest, FailedAsyncRequestStillCallsBackOnce) {
  int calls = 0;
  auto c = std::make_shared<UserCommand>(4242);
  engine->AsyncRequest<UserCommand>(c, [&](std::shared_ptr<UserCommand> done) {
    ++calls;
    EXPECT_NE(done->result_code, 0);
  });
  engine->RunOnce(0);
  engine->RunOnce(0);
  EXPECT_EQ(calls, 1);
}

// A command cannot be sent again while it is queued or while the service still holds it after a
// cycle. Null is refused as well.
TEST_F(EngineTest, SameCommandCannotBePendingTwiceAndNullIsRefused) {
  auto c = Send(kKeep);
  EXPECT_THROW(engine->Request(c), std::invalid_argument);
  engine->RunOnce(0);
  EXPECT_THROW(engine->Request(c), std::invalid_argument);
  EXPECT_THROW(engine->Request(nullptr), std::invalid_argument);
}

// Stop finishes every command, whether held by the service, still queued or asynchronous, with
// kResultStopped and a text naming its id. The probe's stop handler runs exactly once.
TEST_F(EngineTest, StopFinishesEveryPendingAndEveryNewCommandAtOnce) {
  auto kept = Send(kKeep);
  engine->RunOnce(0);
  auto queued = Send(kAnswerNow, "Q", "q");
  int calls = 0;
  auto async = std::make_shared<UserCommand>(kKeep);
  engine->AsyncRequest<UserCommand>(async, [&](std::shared_ptr<UserCommand>) { ++calls; });

  engine->Stop();
  for (const auto& c : std::vector<std::shared_ptr<UserCommand>>{kept, queued, async}) {
    EXPECT_EQ(c->state, 2);
    EXPECT_EQ(c->result_code, ostrel::engine::kResultStopped);
    EXPECT_EQ(c->error_msg, "core: the core was stopped; command " + std::to_string(c->command_id) +
                                " was not carried out");
  }
  EXPECT_EQ(probe->stops, 1);
  engine->Stop();  // idempotent
  EXPECT_EQ(probe->stops, 1);

  // After Stop, a new command is finished inside Request without reaching any service.
  auto late = Send(kAnswerNow, "L", "l");
  EXPECT_EQ(late->state, 2);  // finished inside Request: no cycle needed
  EXPECT_EQ(late->result_code, ostrel::engine::kResultStopped);

  // The callback arrives with the next cycle, once; nothing else is produced.
  EXPECT_GT(engine->RunOnce(0), 0);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(engine->RunOnce(0), 0);
  EXPECT_EQ(calls, 1);
  // Neither the queued command nor the late one wrote records.
  EXPECT_FALSE(ExchangeNode("Q"));
  EXPECT_FALSE(ExchangeNode("L"));
}

// With the real clock, a stopped core must return 0 at once even for an unbounded wait.
// SyncRequest returns for a command that will never be carried out.
TEST_F(EngineTest, StoppedCoreReturnsPromptlyWhateverTheWait) {
  ostrel::testing::UseRealClock();
  engine->Stop();
  EXPECT_EQ(engine->RunOnce(std::numeric_limits<int64_t>::max()), 0);
  ostrel::SyncRequest(engine, std::make_shared<ProbeCommand>(kAnswerNow));
}

TEST_F(EngineTest, SyncRequestReturnsWhenTheCommandIsFinished) {
  auto c = std::make_shared<ProbeCommand>(kAnswerNow, "S", "s");
  ostrel::SyncRequest(engine, c);
  EXPECT_EQ(c->state, 2);
  EXPECT_EQ(c->result_code, 0);
}

// Flagged reports itself due only while the flag is set. Wake from another thread must therefore
// end an unbounded wait, and OnCycle clears the flag and notes one change.
TEST_F(EngineTest, WakeFromAnotherThreadEndsTheWait) {
  ostrel::testing::UseRealClock();
  std::atomic<bool> go{false};
  struct Flagged : ProbeService {
    std::atomic<bool>* flag = nullptr;
    std::string Name() const override { return "flagged"; }
    std::vector<int32_t> CommandCodes() const override { return {}; }
    int64_t NextDueNs() const override { return flag->load() ? 0 : ostrel::kNeverDue; }
    void OnCycle(CycleContext& ctx) override { ctx.NoteChanges(flag->exchange(false) ? 1 : 0); }
  };
  auto flagged = std::make_shared<Flagged>();
  flagged->flag = &go;
  engine->AddService(flagged);
  std::thread producer([&] {
    go = true;
    engine->Wake();
  });
  EXPECT_GT(engine->RunOnce(std::numeric_limits<int64_t>::max()), 0);
  producer.join();
}

// A no-op handler, so SIGUSR1 is caught instead of ending the process; its only effect is to
// interrupt the engine's wait.
extern "C" void IgnoreSignal(int) {}

// A signal arriving during an unbounded wait makes RunOnce return 0 instead of resuming the wait.
TEST_F(EngineTest, SignalEndsTheWait) {
  ostrel::testing::UseRealClock();
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = IgnoreSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART, as Python installs its handlers
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  std::atomic<bool> done{false};
  pthread_t waiter = pthread_self();
  // Keeps signalling until the wait has ended (a signal sent before poll starts is lost).
  std::thread sender([&] {
    while (!done) {
      pthread_kill(waiter, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  EXPECT_EQ(engine->RunOnce(std::numeric_limits<int64_t>::max()), 0);
  done = true;
  sender.join();
  // Puts back the handler that was there before, so later tests see the old SIGUSR1 behaviour.
  sigaction(SIGUSR1, &previous, nullptr);
}

// The fixture's probe is already added, so a second copy clashes by name. SameCode has a new name
// but still clashes through the command codes it inherits.
TEST_F(EngineTest, ServicesMustNotShareNamesOrCodes) {
  EXPECT_THROW(engine->AddService(std::make_shared<ProbeService>()), std::invalid_argument);
  struct SameCode : ProbeService {
    std::string Name() const override { return "other"; }
  };
  EXPECT_THROW(engine->AddService(std::make_shared<SameCode>()), std::invalid_argument);
  EXPECT_EQ(engine->FindService("probe"), probe.get());
  EXPECT_EQ(engine->FindService("other"), nullptr);
}

// Registered like an area of the venue: ZvApi::Create instantiates it.
struct Registered : ostrel::Service {
  explicit Registered(ostrel::ServiceHost& h) : host(h) {}
  std::string Name() const override { return "registered"; }
  std::vector<int32_t> CommandCodes() const override { return {903}; }
  void OnCommand(CycleContext& ctx, const std::shared_ptr<UserCommand>& c) override {
    ctx.Finish(c, host.options().market_seed == 77 ? 0 : 1, "");
  }
  ostrel::ServiceHost& host;
};
// Built during static initialisation, so ZvApi::Create sees this factory without the test adding
// it.
const ostrel::ServiceRegistration kRegistered(50, [](ostrel::ServiceHost& h) {
  return std::make_shared<Registered>(h);
});

// Besides running the registered service, Create supplies non-null trade-unit, account-history and
// series stores.
TEST(ZvApiCreate, InstantiatesRegisteredServicesWithTheOptions) {
  ostrel::testing::ResetAll();
  ostrel::ZvApiOptions options;
  options.market_seed = 77;
  auto api = ostrel::ZvApi::Create(options, nullptr);
  auto c = std::make_shared<UserCommand>(903);
  ostrel::SyncRequest(api, c);
  EXPECT_EQ(c->result_code, 0);
  EXPECT_TRUE(api->GetTradeUnitStore());
  EXPECT_TRUE(api->GetAccountHisStore());
  EXPECT_TRUE(api->GetSeriesStore());
  api->Stop();
}

}  // namespace
}  // namespace enginetest
