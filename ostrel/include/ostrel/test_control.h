#pragma once

// Test-only control of the process's core: the command journal, injected command outcomes and
// the engine clock. Process-wide (it may be set up before the core is created); used by
// GoogleTest and the _zelvar2_testkit extension, never by the module.

#include <cstdint>
#include <string>
#include <vector>

namespace ostrel {
namespace testing {

// One command as the core received it (ZvApi::Request): its code and its members as JSON,
// with passwords, tokens, secrets and auth codes replaced by "***".
struct JournalEntry {
  int32_t code = 0;
  std::string json;
};

// The journal records only while it is on (off at start).
void SetJournalEnabled(bool on);
std::vector<JournalEntry> Journal();
void ClearJournal();

// Outcomes for the next command received with `code` (one injection per command, first in
// first out per code):
// fail it at once with `result_code` and `error_msg` ...
void InjectFailure(int32_t code, const std::string& error_msg, int32_t result_code = -1);
// ... hand it to its service only after `delay_ms` of the engine clock ...
void InjectDelay(int32_t code, int64_t delay_ms);
// ... or never answer it: it fails at its time-out.
void InjectNoAnswer(int32_t code);
void ClearInjections();

// The engine clock (command time-outs, due times of services). A manual clock stands still
// until advanced, and the core's waits then do not sleep.
void UseManualClock(int64_t start_ns);
void AdvanceClock(int64_t delta_ns);
void UseRealClock();
bool IsManualClock();
int64_t EngineNowNs();

// Puts everything above back to its start state.
void ResetAll();

}  // namespace testing
}  // namespace ostrel
