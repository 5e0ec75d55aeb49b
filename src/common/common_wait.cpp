// The waits on the core: they give up the Python interpreter lock around core cycles.
#include <pybind11/pybind11.h>

#include <optional>
#include <stdexcept>

#include "common/common.h"

namespace {

// Releases the interpreter lock for its lifetime when this thread holds it; retakes it on
// every exit, exceptions included.
class LockReleased {
 public:
  LockReleased() {
    if (Py_IsInitialized() && PyGILState_Check()) release_.emplace();
  }

 private:
  std::optional<pybind11::gil_scoped_release> release_;
};

}  // namespace

void RunUntilReady(std::shared_ptr<ostrel::ZvApi> api, std::function<bool()> condition, int limit) {
  RunUntilReady(std::move(api), std::move(condition), limit, [] { return std::chrono::steady_clock::now(); });
}

void RunUntilReady(std::shared_ptr<ostrel::ZvApi> api, std::function<bool()> condition, int limit,
                   const SteadyNow& steady_now) {
  const auto start = steady_now();
  for (;;) {
    if (condition()) return;
    if (steady_now() - start > std::chrono::seconds(limit)) {
      throw std::runtime_error("接收数据超时，请检查客户端及网络是否正常.");
    }
    if (!api) throw std::invalid_argument("RunUntilReady: no core api");
    LockReleased released;
    api->RunOnce(limit);
  }
}

void ZvSyncRequest(std::shared_ptr<ostrel::ZvApi> api, std::shared_ptr<ostrel::UserCommand> command, long wait_ms) {
  if (!api || !command) throw std::invalid_argument("ZvSyncRequest: no core api or command");
  LockReleased released;
  api->Request(command);
  while (command->state != 2) api->RunOnce(wait_ms);
}
