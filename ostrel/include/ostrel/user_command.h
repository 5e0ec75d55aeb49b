#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace ostrel {

// Header shared by every command handed to the core. The sender fills the command's own
// members; the core writes result_code (0 = success) and error_msg, then state (2 = finished).
// state is atomic: the thread that finishes a command need not be the one that waits for it, and
// result_code and error_msg are read once state reads 2.
// Commands are always owned through std::shared_ptr of the most-derived type, hence no
// virtual destructor.
struct UserCommand {
  int32_t command_id = 0;
  int32_t aux_code = 0;
  int32_t timeout_ms = 10000;
  std::atomic<int32_t> state{0};
  int32_t result_code = 0;
  std::string error_msg;

  UserCommand() = default;
  explicit UserCommand(int32_t id) : command_id(id) {}
  UserCommand(const UserCommand& o)
      : command_id(o.command_id),
        aux_code(o.aux_code),
        timeout_ms(o.timeout_ms),
        state(o.state.load()),
        result_code(o.result_code),
        error_msg(o.error_msg) {}
  UserCommand& operator=(const UserCommand& o) {
    command_id = o.command_id;
    aux_code = o.aux_code;
    timeout_ms = o.timeout_ms;
    state = o.state.load();
    result_code = o.result_code;
    error_msg = o.error_msg;
    return *this;
  }

  virtual std::string ToJson() { return std::string(); }
};

}  // namespace ostrel
