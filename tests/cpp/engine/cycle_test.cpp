// One cycle of the engine: publication, views' changed sets, callbacks, errors, empty cycles.

#include <stdexcept>
#include <thread>

#include "engine_fixture.h"

namespace enginetest {
namespace {

TEST_F(EngineTest, FirstCyclePublishesTheMarketDataSession) {
  auto& sessions = db().NodeMap<Session>();
  ASSERT_EQ(sessions.count("md_session"), 1u);
  const auto& node = sessions.at("md_session");
  ASSERT_TRUE(node->snapshot);
  EXPECT_EQ(node->snapshot->status, 1);
  EXPECT_EQ(engine->update_version(), 1);
  EXPECT_EQ(engine->GetSeriesStore()->version, 1);
}

TEST_F(EngineTest, ChangedNodeKeepsItsValueBeforeTheUpdateAndUntouchedNodeSettles) {
  WriteInCycle("A", "a1");
  WriteInCycle("B", "b1");
  auto a = ExchangeNode("A");
  ASSERT_TRUE(a);
  // A was untouched in the update that wrote B: prev_snapshot == snapshot.
  EXPECT_EQ(a->snapshot->name, "a1");
  EXPECT_EQ(a->prev_snapshot, a->snapshot);

  WriteInCycle("A", "a2");
  EXPECT_EQ(a->snapshot->name, "a2");
  ASSERT_TRUE(a->prev_snapshot);
  EXPECT_EQ(a->prev_snapshot->name, "a1");

  WriteInCycle("B", "b2");
  EXPECT_EQ(a->prev_snapshot, a->snapshot);
  EXPECT_EQ(a->snapshot->name, "a2");
}

TEST_F(EngineTest, NewNodeHasNoPreviousSnapshot) {
  WriteInCycle("N", "n1");
  auto n = ExchangeNode("N");
  ASSERT_TRUE(n && n->snapshot);
  EXPECT_FALSE(n->prev_snapshot);
}

TEST_F(EngineTest, RecordReplacedBetweenCyclesIsPublishedByTheNextCycle) {
  auto node = db().ReplaceRecord(MakeExchange("R", "r1"));
  EXPECT_FALSE(node->snapshot);
  EXPECT_GT(engine->RunOnce(0), 0);
  ASSERT_TRUE(node->snapshot);
  EXPECT_EQ(node->snapshot->name, "r1");
  EXPECT_EQ(engine->RunOnce(0), 0);
}

TEST_F(EngineTest, ViewsChangedSetsAreClearedByEachBusyCycleOnly) {
  auto view = db().CreateView<Exchange>(nullptr, nullptr);
  WriteInCycle("A", "a1");
  EXPECT_EQ(view->changed().count("A"), 1u);

  EXPECT_EQ(engine->RunOnce(0), 0);  // empty: the set stays
  EXPECT_EQ(view->changed().count("A"), 1u);

  WriteInCycle("B", "b1");
  EXPECT_EQ(view->changed().count("A"), 0u);
  EXPECT_EQ(view->changed().count("B"), 1u);
}

TEST_F(EngineTest, QuietUpdateLeavesNothingChangingOnce) {
  auto view = db().CreateView<Exchange>(nullptr, nullptr);
  WriteInCycle("A", "a1");
  WriteInCycle("A", "a2");
  auto a = ExchangeNode("A");
  ASSERT_NE(a->prev_snapshot, a->snapshot);
  const int64_t version = engine->update_version();
  const int cycles = probe->cycles;

  engine->PublishQuietUpdate();
  EXPECT_TRUE(view->changed().empty());
  EXPECT_EQ(a->prev_snapshot, a->snapshot);
  EXPECT_EQ(a->snapshot->name, "a2");
  EXPECT_EQ(engine->update_version(), version + 1);
  EXPECT_EQ(engine->GetSeriesStore()->version, version + 1);
  EXPECT_EQ(probe->cycles, cycles);  // no cycle, no service called

  // Until the next cycle a quiet update has nothing left to do.
  engine->PublishQuietUpdate();
  EXPECT_EQ(engine->update_version(), version + 1);
  WriteInCycle("A", "a3");
  EXPECT_EQ(engine->update_version(), version + 2);
  EXPECT_EQ(view->changed().count("A"), 1u);
  EXPECT_EQ(a->prev_snapshot->name, "a2");
}

TEST_F(EngineTest, EmptyCycleReturnsZeroAndChangesNothing) {
  WriteInCycle("A", "a1");
  auto view = db().CreateView<Exchange>(nullptr, nullptr);
  auto a = ExchangeNode("A");
  const auto snapshot = a->snapshot;
  const auto prev = a->prev_snapshot;
  const int64_t version = engine->update_version();
  const int cycles = probe->cycles;

  EXPECT_EQ(engine->RunOnce(0), 0);
  EXPECT_EQ(engine->RunOnce(-5), 0);
  EXPECT_EQ(engine->RunOnce(100), 0);  // manual clock: no sleeping

  EXPECT_EQ(engine->update_version(), version);
  EXPECT_EQ(engine->GetSeriesStore()->version, version);
  EXPECT_EQ(probe->cycles, cycles);
  EXPECT_EQ(a->snapshot, snapshot);
  EXPECT_EQ(a->prev_snapshot, prev);
  EXPECT_EQ(db().ActionCount(), 1u);  // only the action reader 0 stands at
}

TEST_F(EngineTest, EachBusyCycleStartsTheNextUpdateEverywhere) {
  WriteInCycle("A", "a1");
  WriteInCycle("A", "a2");
  EXPECT_EQ(engine->update_version(), 3);
  EXPECT_EQ(engine->GetSeriesStore()->version, 3);
  EXPECT_EQ(probe->versions, (std::vector<int64_t>{1, 2, 3}));
}

TEST_F(EngineTest, ChangeCallbacksRunAfterPublicationAndAfterCommandsFinish) {
  auto view = db().CreateView<Exchange>(nullptr, nullptr);
  std::shared_ptr<ProbeCommand> command;
  std::vector<std::string> seen;
  view->AddChangeCallback("probe", [&](std::shared_ptr<ostrel::ContentNode<Exchange>> node) {
    ASSERT_TRUE(node->snapshot);
    EXPECT_EQ(node->snapshot, node->latest);
    EXPECT_EQ(command->state, 2);
    seen.push_back(node->snapshot->name);
  });
  command = Send(kAnswerNow, "C", "c1");
  EXPECT_GT(engine->RunOnce(0), 0);
  EXPECT_EQ(seen, std::vector<std::string>{"c1"});
}

TEST_F(EngineTest, ExceptionFromChangeCallbackReachesTheCallerAndLeavesTheCoreConsistent) {
  auto view = db().CreateView<Exchange>(nullptr, nullptr);
  int later_calls = 0;
  view->AddChangeCallback("a_thrower", [](std::shared_ptr<ostrel::ContentNode<Exchange>> node) {
    if (node->latest->name == "boom") throw std::runtime_error("callback failed");
  });
  int async_calls = 0;
  auto async = std::make_shared<ProbeCommand>(kAnswerNow);
  engine->AsyncRequest<ProbeCommand>(async, [&](std::shared_ptr<ProbeCommand>) { ++async_calls; });
  auto command = Send(kAnswerNow, "X", "boom");

  EXPECT_THROW(
      {
        try {
          engine->RunOnce(0);
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "callback failed");
          throw;
        }
      },
      std::runtime_error);

  // The cycle was finished: record published, commands finished, async callback delivered.
  auto x = ExchangeNode("X");
  ASSERT_TRUE(x && x->snapshot);
  EXPECT_EQ(x->snapshot->name, "boom");
  EXPECT_EQ(command->state, 2);
  EXPECT_EQ(command->result_code, 0);
  EXPECT_EQ(async_calls, 1);
  EXPECT_EQ(engine->RunOnce(0), 0);

  // And the next update works as usual.
  view->AddChangeCallback("b_counter", [&](std::shared_ptr<ostrel::ContentNode<Exchange>>) { ++later_calls; });
  WriteInCycle("X", "fine");
  EXPECT_EQ(x->prev_snapshot->name, "boom");
  EXPECT_EQ(later_calls, 1);
  EXPECT_EQ(async_calls, 1);
}

TEST_F(EngineTest, ExceptionFromViewUpdateStillAppliesEveryAction) {
  auto view = db().CreateView<Exchange>(nullptr, nullptr);
  view->AddUpdateCallback("thrower", [](std::shared_ptr<ostrel::ContentNode<Exchange>> node) {
    if (node->latest->name == "bad") throw std::logic_error("update failed");
  });
  probe->to_write = {MakeExchange("P", "bad"), MakeExchange("Q", "good")};
  EXPECT_THROW(engine->RunOnce(0), std::logic_error);
  auto p = ExchangeNode("P");
  auto q = ExchangeNode("Q");
  ASSERT_TRUE(p && q);
  EXPECT_EQ(p->snapshot->name, "bad");
  EXPECT_EQ(p->prev, p->latest);
  EXPECT_EQ(q->snapshot->name, "good");
  EXPECT_EQ(view->records().size(), 2u);
  EXPECT_EQ(engine->RunOnce(0), 0);
}

TEST_F(EngineTest, RunOnceFromInsideACallbackIsRefused) {
  auto view = db().CreateView<Exchange>(nullptr, nullptr);
  view->AddChangeCallback("nested", [&](std::shared_ptr<ostrel::ContentNode<Exchange>>) { engine->RunOnce(0); });
  probe->to_write = {MakeExchange("A", "a")};
  EXPECT_THROW(engine->RunOnce(0), std::logic_error);
  EXPECT_EQ(engine->RunOnce(0), 0);
}

TEST_F(EngineTest, CallersUpdateCountsEveryCycleSinceThePreviousOneEnded) {
  auto view = db().CreateView<Exchange>(nullptr, nullptr);
  const auto& reader = *db().readers[0];
  WriteInCycle("A", "a1");
  engine->EndUpdate();  // A came into being
  auto a = ExchangeNode("A");
  ASSERT_TRUE(a);
  EXPECT_GT(a->change_version, reader.update_start());
  EXPECT_GT(view->changed_version(), reader.update_start());
  EXPECT_FALSE(a->PrevUpdate());

  // Changed by one cycle (say, of an order sent between two updates), then left alone by
  // later ones and an empty one: the update still holds the change, from a1.
  WriteInCycle("A", "a2");
  WriteInCycle("B", "b1");
  engine->PublishQuietUpdate();
  engine->EndUpdate();
  EXPECT_GT(a->change_version, reader.update_start());
  EXPECT_GT(view->changed_version(), reader.update_start());
  ASSERT_TRUE(a->PrevUpdate());
  EXPECT_EQ(a->PrevUpdate()->name, "a1");
  EXPECT_EQ(a->snapshot->name, "a2");
  EXPECT_EQ(a->prev_snapshot, a->snapshot);  // cycle by cycle, A settled in B's cycle

  // An update that brought nothing: nothing changed in it.
  engine->PublishQuietUpdate();
  engine->EndUpdate();
  EXPECT_LE(a->change_version, reader.update_start());
  EXPECT_LE(view->changed_version(), reader.update_start());
  EXPECT_EQ(a->PrevUpdate(), a->snapshot);

  // Replaced between cycles, right after an update ended: the next update holds it.
  db().ReplaceRecord(MakeExchange("A", "a3"));
  EXPECT_GT(engine->RunOnce(0), 0);
  engine->EndUpdate();
  EXPECT_GT(a->change_version, reader.update_start());
  EXPECT_EQ(a->PrevUpdate()->name, "a2");
  EXPECT_EQ(a->snapshot->name, "a3");
  auto b = ExchangeNode("B");
  EXPECT_LE(b->change_version, reader.update_start());
  EXPECT_EQ(b->PrevUpdate(), b->snapshot);
}

// A record read as the previous update left it stays so until the next update ends, whatever
// cycles change it meanwhile (an order's, between two updates).
TEST_F(EngineTest, PreviousUpdatesVersionHoldsUntilTheNextUpdateEnds) {
  const auto& reader = *db().readers[0];
  WriteInCycle("A", "a1");
  engine->EndUpdate();
  auto a = ExchangeNode("A");
  ASSERT_TRUE(a);
  WriteInCycle("A", "a2");
  engine->EndUpdate();  // the update that brought a2
  struct Step {
    const char* what;
    const char* write;  // in a cycle between two updates; null: none
    bool end;           // the update ends after it
    const char* prev;   // as the previous update left it; null: the published version
  };
  const Step steps[] = {
      {"changed by a cycle between updates", "a3", false, "a1"},
      {"and by another", "a4", false, "a1"},
      {"the next update ends", nullptr, true, "a2"},
      {"an update that brought nothing", nullptr, true, nullptr},
      {"changed after it", "a5", false, "a4"},
      {"which the next update holds", nullptr, true, "a4"},
  };
  for (const Step& step : steps) {
    if (step.write) WriteInCycle("A", step.write);
    if (step.end) engine->EndUpdate();
    ASSERT_TRUE(a->PrevUpdate()) << step.what;
    if (step.prev) {
      EXPECT_EQ(a->PrevUpdate()->name, step.prev) << step.what;
      EXPECT_GT(a->change_version, reader.update_start()) << step.what;
    } else {
      EXPECT_EQ(a->PrevUpdate(), a->snapshot) << step.what;
    }
  }
}

// Whether another thread can take the store lock now (the calling thread may hold it itself).
bool StoreFreeForOthers(ostrel::NodeDb& db) {
  bool free = false;
  std::thread other([&] {
    free = db.mutex().try_lock();
    if (free) db.mutex().unlock();
  });
  other.join();
  return free;
}

TEST_F(EngineTest, CycleEndHookRunsLastWithTheStoreUnlocked) {
  auto view = db().CreateView<Exchange>(nullptr, nullptr);
  std::vector<std::string> order;
  view->AddChangeCallback("probe", [&](std::shared_ptr<ostrel::ContentNode<Exchange>>) {
    EXPECT_TRUE(engine->InCycle());
    EXPECT_FALSE(StoreFreeForOthers(db()));
    order.push_back("change");
  });
  engine->AsyncRequest<ProbeCommand>(std::make_shared<ProbeCommand>(kAnswerNow, "C", "c1"),
                                     [&](std::shared_ptr<ProbeCommand>) { order.push_back("delivery"); });
  engine->SetCycleEndHook([&] {
    EXPECT_TRUE(engine->InCycle());
    EXPECT_TRUE(StoreFreeForOthers(db()));
    order.push_back("hook");
  });
  EXPECT_GT(engine->RunOnce(0), 0);
  EXPECT_EQ(order, (std::vector<std::string>{"change", "delivery", "hook"}));
  EXPECT_FALSE(engine->InCycle());

  // An error of the hook leaves RunOnce once the cycle is complete.
  engine->SetCycleEndHook([] { throw std::runtime_error("hook failed"); });
  auto command = Send(kAnswerNow, "D", "d1");
  EXPECT_THROW(engine->RunOnce(0), std::runtime_error);
  EXPECT_EQ(command->state, 2);
  ASSERT_TRUE(ExchangeNode("D") && ExchangeNode("D")->snapshot);
  engine->SetCycleEndHook(nullptr);
  EXPECT_EQ(engine->RunOnce(0), 0);
}

TEST_F(EngineTest, ActionsNoReaderNeedsAreReleased) {
  for (int i = 0; i < 5; ++i) WriteInCycle("A", "a" + std::to_string(i));
  EXPECT_EQ(db().ActionCount(), 1u);
}

}  // namespace
}  // namespace enginetest
