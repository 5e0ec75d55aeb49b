#pragma once

// A small scripted core for the account tests: commands are answered by per-code handlers in
// the next cycle, which runs like the real one (records applied, snapshots published, then
// results and state, then change callbacks).

#include <pybind11/pybind11.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ostrel/zv_api.h"
#include "record_store/commands.h"
#include "record_store/node_db.h"

namespace accounts_test {

class FakeCore : public ostrel::ZvApi {
 public:
  // Answers one command: append records with Put, set result_code / error_msg / order_id.
  using Handler = std::function<void(ostrel::UserCommand&)>;

  FakeCore() : db(std::make_shared<ostrel::NodeDb>()) {}

  void PublishQuietUpdate() override {
    db->readers[0]->ClearViewChanges();
    db->readers[0]->PublishChanged();
  }
  int RunOnce(int64_t) override {
    ++cycles;
    if (Py_IsInitialized() && PyGILState_Check()) ++cycles_with_lock;
    if (!scheduled.empty()) {
      auto news = std::move(scheduled.front());
      scheduled.pop_front();
      if (news) news();
    }
    if (queue.empty() && db->ActionCount() == 0) return 0;
    db->readers[0]->ClearViewChanges();
    std::vector<std::shared_ptr<ostrel::UserCommand>> done;
    while (!queue.empty()) {
      auto command = queue.front();
      queue.pop_front();
      received.push_back(command);
      auto it = handlers.find(command->command_id);
      if (it != handlers.end()) {
        it->second(*command);
      } else {
        command->result_code = -1;
        command->error_msg = "unsupported";
      }
      done.push_back(command);
    }
    const auto applied = db->ApplyPending(0);
    db->readers[0]->PublishChanged();
    for (auto& command : done) command->state = 2;
    db->readers[0]->RunChangeCallbacks();
    db->ReleaseAppliedActions();
    return static_cast<int>(applied + done.size());
  }
  void Request(std::shared_ptr<ostrel::UserCommand> command) override { queue.push_back(std::move(command)); }
  void RequestWithCallback(std::shared_ptr<ostrel::UserCommand> command, ostrel::CommandCallback) override {
    Request(std::move(command));
  }
  std::shared_ptr<ostrel::NodeDb> GetNodeDb() override { return db; }
  std::shared_ptr<ostrel::md::SeriesStore> GetSeriesStore() override { return nullptr; }
  ostrel::TradeUnitStore* GetTradeUnitStore() override { return nullptr; }
  ostrel::future::AccountHisStore* GetAccountHisStore() override { return nullptr; }
  void Stop() override {}

  // Appends a record change for the next cycle.
  template <typename T>
  void Put(T record) {
    db->Append(std::make_shared<const T>(std::move(record)));
  }
  // Appends and runs one cycle at once, as if market or trading news arrived.
  template <typename T>
  void Deliver(T record) {
    Put(std::move(record));
    RunOnce(0);
  }
  // The latest command received with `code`, cast to its type.
  template <typename C>
  std::shared_ptr<C> Last() const {
    for (auto it = received.rbegin(); it != received.rend(); ++it) {
      if ((*it)->command_id == C::kCode) return std::static_pointer_cast<C>(*it);
    }
    return nullptr;
  }
  int Count(int32_t code) const {
    int n = 0;
    for (const auto& c : received) n += c->command_id == code;
    return n;
  }

  std::shared_ptr<ostrel::NodeDb> db;
  std::map<int32_t, Handler> handlers;
  std::deque<std::shared_ptr<ostrel::UserCommand>> queue;
  std::vector<std::shared_ptr<ostrel::UserCommand>> received;
  int cycles = 0;
  int cycles_with_lock = 0;
  // News for later cycles: one entry runs at the start of each cycle (empty: a quiet cycle).
  std::deque<std::function<void()>> scheduled;
};

}  // namespace accounts_test
