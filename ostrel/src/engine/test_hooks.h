#pragma once

// The engine's side of ostrel/test_control.h.

#include <cstdint>
#include <string>

#include "ostrel/user_command.h"

namespace ostrel {
namespace engine {

enum class InjectionKind { kNone, kFail, kDelay, kNoAnswer };

struct InjectedOutcome {
  InjectionKind kind = InjectionKind::kNone;
  int32_t result_code = 0;
  std::string error_msg;
  int64_t delay_ns = 0;
};

// The outcome injected for the next command of `code` (kNone when none); consumes it.
InjectedOutcome TakeInjection(int32_t code);
// Adds `command` to the journal when the journal is on.
void RecordCommand(UserCommand& command);
// The engine clock in ns (monotonic, or the manual clock of tests).
int64_t ClockNowNs();
bool ClockIsManual();
// `json` with the values of secret members ("password", "token", "secret", "auth_code" in the
// key) replaced by "***"; texts that are not JSON objects come back unchanged.
std::string MaskSecrets(const std::string& json);

}  // namespace engine
}  // namespace ostrel
