/*
 * Holds the state that tests use to steer the engine: a journal of received commands with secret
 * values masked, per-code queues of injected outcomes, and a manual clock. The functions in
 * namespace testing fill and reset this state, and the functions in namespace engine read it on
 * each command or clock read. One mutex guards the journal and the injections. Atomic flags let
 * the engine skip that lock while nothing is injected or journaled, and the manual clock lives
 * entirely in atomics.
 */
#include "ostrel/test_control.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>

#include <rapidjson/document.h>

#include "common/rapid_serialize.h"
#include "test_hooks.h"

namespace ostrel {
namespace {

// All fields are guarded by mutex. journal_on mirrors g_journal_on so that RecordCommand can check
// it again under the lock, and an entry made while the journal is being switched off is dropped.
struct Control {
  std::mutex mutex;
  bool journal_on = false;
  std::vector<testing::JournalEntry> journal;
  // A FIFO queue per command code: the outcome injected first is taken first.
  std::map<int32_t, std::deque<engine::InjectedOutcome>> injections;
};

Control& State() {
  static Control* control = new Control();  // never destroyed: may be used during exit
  return *control;
}

// Fast paths: no lock while tests use none of it.
std::atomic<bool> g_any_injection{false};
std::atomic<bool> g_journal_on{false};
std::atomic<bool> g_manual_clock{false};
std::atomic<int64_t> g_manual_now{0};

// Sets g_any_injection only after the push is made under the lock, so TakeInjection's lock-free
// check cannot skip a queued outcome that it could otherwise see.
void Inject(int32_t code, engine::InjectedOutcome outcome) {
  Control& c = State();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.injections[code].push_back(std::move(outcome));
  g_any_injection = true;
}

// Takes the key by value and lowercases that copy, then matches substrings, so "Access_Token" and
// "PASSWORD2" both count as secret.
bool IsSecretKey(std::string key) {
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char ch) { return std::tolower(ch); });
  for (const char* word : {"password", "passwd", "token", "secret", "auth_code", "authcode"}) {
    if (key.find(word) != std::string::npos) return true;
  }
  return false;
}

// Replaces scalar values under secret keys with "***" but leaves empty strings empty. A secret key
// holding an object or an array is searched further instead, and arrays are walked element by
// element.
void MaskValue(rapidjson::Value& v, rapidjson::Document::AllocatorType& alloc) {
  if (v.IsObject()) {
    for (auto& m : v.GetObject()) {
      if (IsSecretKey(std::string(m.name.GetString(), m.name.GetStringLength())) && !m.value.IsObject() &&
          !m.value.IsArray()) {
        if (!(m.value.IsString() && m.value.GetStringLength() == 0)) m.value.SetString("***", alloc);
      } else {
        MaskValue(m.value, alloc);
      }
    }
  } else if (v.IsArray()) {
    for (auto& item : v.GetArray()) MaskValue(item, alloc);
  }
}

}  // namespace

namespace engine {

// Pops the oldest outcome queued for code, removes the emptied queue, and clears the fast-path
// flag once no queue is left. For example, after two InjectFailure calls for code 5, the first two
// calls get kFail and the third gets kNone.
InjectedOutcome TakeInjection(int32_t code) {
  if (!g_any_injection.load(std::memory_order_relaxed)) return {};
  Control& c = State();
  std::lock_guard<std::mutex> lock(c.mutex);
  auto it = c.injections.find(code);
  if (it == c.injections.end() || it->second.empty()) return {};
  InjectedOutcome out = std::move(it->second.front());
  it->second.pop_front();
  if (it->second.empty()) c.injections.erase(it);
  if (c.injections.empty()) g_any_injection = false;
  return out;
}

// The command is serialized and masked before the lock is taken. A throwing ToJson yields a
// placeholder entry instead of an exception reaching the caller.
void RecordCommand(UserCommand& command) {
  if (!g_journal_on.load(std::memory_order_relaxed)) return;
  testing::JournalEntry entry;
  entry.code = command.command_id;
  try {
    entry.json = MaskSecrets(command.ToJson());
  } catch (...) {
    entry.json = "{\"journal_error\":\"ToJson failed\"}";  // the command is still received
  }
  Control& c = State();
  std::lock_guard<std::mutex> lock(c.mutex);
  // The check is repeated under the lock because the journal may have been switched off after the
  // relaxed check above.
  if (c.journal_on) c.journal.push_back(std::move(entry));
}

int64_t ClockNowNs() {
  if (g_manual_clock.load(std::memory_order_acquire)) return g_manual_now.load(std::memory_order_acquire);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool ClockIsManual() { return g_manual_clock.load(std::memory_order_acquire); }

// Input that fails to parse, or whose top level is not an object, comes back as it was. Any other
// input is rewritten from the parsed document, so its formatting can differ even when nothing is
// secret.
std::string MaskSecrets(const std::string& json) {
  rapidjson::Document doc;
  if (!rapid_serialize::ParseBounded(&doc, json) || !doc.IsObject()) return json;
  MaskValue(doc, doc.GetAllocator());
  return rapid_serialize::WriteJson(doc, rapid_serialize::NanStyle::kBare);
}

}  // namespace engine

namespace testing {

void SetJournalEnabled(bool on) {
  Control& c = State();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.journal_on = on;
  g_journal_on = on;
}

// Returns a copy taken under the lock, so callers can read it while commands are still being
// recorded.
std::vector<JournalEntry> Journal() {
  Control& c = State();
  std::lock_guard<std::mutex> lock(c.mutex);
  return c.journal;
}

void ClearJournal() {
  Control& c = State();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.journal.clear();
}

void InjectFailure(int32_t code, const std::string& error_msg, int32_t result_code) {
  engine::InjectedOutcome o;
  o.kind = engine::InjectionKind::kFail;
  o.result_code = result_code;
  o.error_msg = error_msg;
  Inject(code, std::move(o));
}

void InjectDelay(int32_t code, int64_t delay_ms) {
  engine::InjectedOutcome o;
  o.kind = engine::InjectionKind::kDelay;
  // Negative delays become 0, and milliseconds become nanoseconds: 250 gives 250000000.
  o.delay_ns = std::max<int64_t>(delay_ms, 0) * 1000000;
  Inject(code, std::move(o));
}

void InjectNoAnswer(int32_t code) {
  engine::InjectedOutcome o;
  o.kind = engine::InjectionKind::kNoAnswer;
  Inject(code, std::move(o));
}

void ClearInjections() {
  Control& c = State();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.injections.clear();
  g_any_injection = false;
}

// The start time is stored before the flag, both with release order. A reader that sees the flag
// set through acquire therefore also sees start_ns.
void UseManualClock(int64_t start_ns) {
  g_manual_now.store(start_ns, std::memory_order_release);
  g_manual_clock.store(true, std::memory_order_release);
}

// Changes what ClockNowNs returns only while the manual clock is on, and UseManualClock overwrites
// the value anyway.
void AdvanceClock(int64_t delta_ns) { g_manual_now.fetch_add(delta_ns, std::memory_order_acq_rel); }

void UseRealClock() { g_manual_clock.store(false, std::memory_order_release); }

bool IsManualClock() { return engine::ClockIsManual(); }

int64_t EngineNowNs() { return engine::ClockNowNs(); }

// Switches the journal off before clearing it, so commands arriving during the reset are dropped
// by RecordCommand's re-check and do not refill it.
void ResetAll() {
  SetJournalEnabled(false);
  ClearJournal();
  ClearInjections();
  UseRealClock();
}

}  // namespace testing
}  // namespace ostrel
