// ZvTargetPosTask and the Python price function adaptor.
#include "extensions/target_pos_task.h"

#include <memory>
#include <stdexcept>

#include "api/api_impl.h"
#include "api/arguments.h"
#include "api/loop_thread.h"
#include "common/common.h"
#include "common/quiet_call.h"
#include "extensions/tool_cast.h"

namespace py = pybind11;

namespace Zelvar2 {

ostrel::extension::TargetPosAgent::PriceFunction MakePriceFunction(const py::object& callable) {
  if (callable.is_none()) return {};
  // The last copy of the function drops the callable under the interpreter lock.
  std::shared_ptr<py::object> fn(new py::object(callable), [](py::object* p) {
    HoldingInterpreterLock lock;
    delete p;
  });
  return [fn](const ostrel::future::Direction& direction) -> double {
    HoldingInterpreterLock lock;
    // A plain C API call: the function's Python code may give up the lock, and Python may end
    // the thread as it takes it back at exit.
    const char* side = direction == ostrel::future::Direction::BUY ? "BUY" : "SELL";
    return CastOrThrow<double>(NewReferenceQuietly([&] { return PyObject_CallFunction(fn->ptr(), "s", side); }));
  };
}

ZvTargetPosTask::ZvTargetPosTask(const py::object& api, const std::string& symbol, const py::object& price,
                                 const std::string& offset_priority, const py::object& account, int trading_unit) {
  auto& owner = CastOrThrow<ZvPythonApi&>(api);
  CheckLoopThread();
  std::string mode = "ACTIVE";
  py::object price_function = py::none();
  if (py::isinstance<py::str>(price)) {
    mode = price.cast<std::string>();
  } else if (!price.is_none() && !PyCallable_Check(price.ptr())) {
    // Refused now: otherwise the first call of the price would fail inside wait_update.
    throw ArgumentTypeError("price", "\"ACTIVE\", \"PASSIVE\" or a function of the direction", price);
  } else {
    price_function = price;
  }
  agent = owner.AddTargetPosAgent(symbol, mode, offset_priority, trading_unit, account, price_function);
}

void ZvTargetPosTask::SetTargetVolume(int volume) {
  CheckLoopThread();
  agent->SetTargetVolume(volume);
}

}  // namespace Zelvar2
