#pragma once

#include <cstdint>
#include <string>

namespace ostrel {

// Header shared by every command handed to the core. The sender fills the command's own
// members; the core writes state (2 = finished), result_code (0 = success) and error_msg.
// Commands are always owned through std::shared_ptr of the most-derived type, hence no
// virtual destructor.
struct UserCommand {
  int32_t command_id = 0;
  int32_t aux_code = 0;
  int32_t timeout_ms = 10000;
  int32_t state = 0;
  int32_t result_code = 0;
  std::string error_msg;

  UserCommand() = default;
  explicit UserCommand(int32_t id) : command_id(id) {}

  virtual std::string ToJson() { return std::string(); }
};

}  // namespace ostrel
