/*
 * Sets up an engine on the manual clock with one probe service that the tests drive. SetUp runs
 * one busy cycle before every test, so each test starts after the first update. The probe appends
 * the records queued in to_write at its next OnCycle. For a kAnswerNow command it writes one
 * record and finishes the command; it holds kKeep commands until release_kept is set. WriteInCycle
 * queues one record and runs a cycle, and Send hands a ProbeCommand to the engine. ExchangeNode
 * looks a key up in the store's Exchange map.
 */
#pragma once

// A core with a probe service, on the manual engine clock.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "ostrel/service.h"
#include "ostrel/test_control.h"
#include "record_store/node_db.h"

namespace enginetest {

using ostrel::CycleContext;
using ostrel::UserCommand;
using ostrel::md::Exchange;
using ostrel::md::Session;

// Codes the probe answers: at once, when told to (kept), never.
constexpr int32_t kAnswerNow = 900;
constexpr int32_t kKeep = 901;
constexpr int32_t kIgnore = 902;

// A command with a record to write and a secret member (for the journal).
struct ProbeCommand : UserCommand {
  explicit ProbeCommand(int32_t code, std::string exchange = "", std::string name = "")
      : UserCommand(code), exchange_id(std::move(exchange)), exchange_name(std::move(name)) {}
  std::string exchange_id;
  std::string exchange_name;
  std::string password = "hunter2";
  std::string ToJson() override {
    return "{\"exchange_id\":\"" + exchange_id + "\",\"password\":\"" + password + "\"}";
  }
};

// Writes an Exchange record for each command it finishes; keeps kKeep commands until Release.
class ProbeService : public ostrel::Service {
 public:
  std::string Name() const override { return "probe"; }
  std::vector<int32_t> CommandCodes() const override { return {kAnswerNow, kKeep, kIgnore}; }

  void OnCommand(CycleContext& ctx, const std::shared_ptr<UserCommand>& command) override {
    ++commands_seen;
    // Only kAnswerNow is finished at once. kKeep is held in kept, and kIgnore is only counted and
    // left unanswered.
    if (command->command_id == kAnswerNow) Answer(ctx, command);
    if (command->command_id == kKeep) kept.push_back(command);
  }
  void OnUpdateBegin(int64_t version) override { versions.push_back(version); }
  void OnCycle(CycleContext& ctx) override {
    ++cycles;
    if (release_kept) {
      release_kept = false;
      for (auto& c : kept) Answer(ctx, c);
      kept.clear();
    }
    for (auto& r : to_write) ctx.host().node_db().Append(r);
    // Reports the number of records written before to_write is cleared. A pass with nothing queued
    // notes zero changes.
    ctx.NoteChanges(static_cast<int>(to_write.size()));
    to_write.clear();
  }
  // Asks to be due at once (0) while writes or a release are pending; otherwise it returns due_ns,
  // which starts as kNeverDue.
  int64_t NextDueNs() const override { return to_write.empty() && !release_kept ? due_ns : 0; }
  void OnStop() override { ++stops; }

  void Answer(CycleContext& ctx, const std::shared_ptr<UserCommand>& command) {
    // The cast is unchecked, so every command that reaches Answer must really be a ProbeCommand.
    auto probe = std::static_pointer_cast<ProbeCommand>(command);
    if (!probe->exchange_id.empty()) {
      auto rec = std::make_shared<Exchange>();
      rec->exchange_id = probe->exchange_id;
      rec->name = probe->exchange_name;
      ctx.host().node_db().Append(rec);
    }
    // Keeps Finish's result for each answered command, in answer order.
    finish_results.push_back(ctx.Finish(command, 0, ""));
  }

  std::vector<std::shared_ptr<UserCommand>> kept;
  std::vector<std::shared_ptr<Exchange>> to_write;  // appended at the next OnCycle
  std::vector<int64_t> versions;
  std::vector<bool> finish_results;
  bool release_kept = false;
  int64_t due_ns = ostrel::kNeverDue;
  int commands_seen = 0;
  int cycles = 0;
  int stops = 0;
};

class EngineTest : public ::testing::Test {
 protected:
  static constexpr int64_t kStart = 1000000000000;

  void SetUp() override {
    ostrel::testing::ResetAll();
    ostrel::testing::UseManualClock(kStart);
    engine = std::make_shared<ostrel::engine::Engine>(ostrel::ZvApiOptions{}, nullptr);
    probe = std::make_shared<ProbeService>();
    engine->AddService(probe);
    ASSERT_GT(engine->RunOnce(0), 0);  // first cycle: the md session
  }
  void TearDown() override {
    // Drops the engine first, so the global test state is reset only once the engine is gone.
    engine.reset();
    ostrel::testing::ResetAll();
  }

  ostrel::NodeDb& db() { return *engine->GetNodeDb(); }
  std::shared_ptr<ostrel::ContentNode<Exchange>> ExchangeNode(const std::string& key) {
    auto& nodes = db().NodeMap<Exchange>();
    auto it = nodes.find(key);
    // Returns null for an absent key instead of inserting one, so tests can check that a node does
    // not exist yet.
    return it == nodes.end() ? nullptr : it->second;
  }
  static std::shared_ptr<Exchange> MakeExchange(const std::string& id, const std::string& name) {
    auto r = std::make_shared<Exchange>();
    r->exchange_id = id;
    r->name = name;
    return r;
  }
  // Writes `id` = `name` through the probe in one busy cycle.
  void WriteInCycle(const std::string& id, const std::string& name) {
    probe->to_write.push_back(MakeExchange(id, name));
    // An ASSERT in a void helper only returns from the helper. The calling test goes on unless it
    // checks for a fatal failure itself.
    ASSERT_GT(engine->RunOnce(0), 0);
  }
  std::shared_ptr<ProbeCommand> Send(int32_t code, const std::string& exchange = "", const std::string& name = "",
                                     int32_t timeout_ms = 10000) {
    auto c = std::make_shared<ProbeCommand>(code, exchange, name);
    // The default timeout is 10000 ms.
    c->timeout_ms = timeout_ms;
    engine->Request(c);
    return c;
  }

  std::shared_ptr<ostrel::engine::Engine> engine;
  std::shared_ptr<ProbeService> probe;
};

}  // namespace enginetest
