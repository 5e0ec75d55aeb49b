// Module entry and module body of zelvar2.
#include <dlfcn.h>
#include <pybind11/pybind11.h>

#include <filesystem>
#include <string>

#include "accounts/account_binding.h"
#include "accounts/zv_auth_binding.h"
#include "api/api_binding.h"
#include "api/api_impl.h"
#include "api/matrix_binding.h"
#include "api/python_version.h"
#include "api/series_frame.h"
#include "backtest/backtest_binding.h"
#include "common/bare_objects.h"
#include "common/common.h"
#include "common/no_pickling.h"
#include "extensions/market_maker.h"
#include "extensions/target_pos_task.h"
#include "records/collections.h"
#include "records/record_bindings.h"

namespace py = pybind11;

namespace Zelvar2 {

static const char* const kModuleDoc =
    "\n        .. currentmodule:: zelvar2\n        .. autosummary::\n           :toctree: _generate\n"
    "           ZvApi\n           ZvAuth\n           ZvAccount\n           ZvRx\n           ZvRxStock\n"
    "           ZvSim\n           ZvCtp\n           TargetPosTask\n           ZvMarketMaker\n    ";

// The folder this extension was loaded from, where _series_frame.py lies beside it.
std::string ModuleFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ModuleFolder), &info) == 0 || info.dli_fname == nullptr) return "";
  return std::filesystem::path(info.dli_fname).parent_path().string();
}

void pybind11_init_zelvar2(py::module_& m) {
  m.doc() = kModuleDoc;
  NoteMainThread();
  BindingZvMarketMaker(m);
  BindingBacktest(m);
  BindingZvAccount(m);
  BindingTargetPosTask(m);
  BindingMatrix(m);
  BindingQuote(m);
  BindingTradingStatus(m);
  BindingOrder(m);
  BindingOrders(m);
  BindingTrade(m);
  BindingTrades(m);
  BindingAccount(m);
  BindingPosition(m);
  BindingPositions(m);
  BindingSecurityAccount(m);
  BindingSecurityPosition(m);
  BindingSecurityPositions(m);
  BindingSecuritiesOrder(m);
  BindingSecuritiesOrders(m);
  BindingSecuritiesTrade(m);
  BindingSecuritiesTrades(m);
  BindingZvAuth(m);
  BindingHolderClasses(m);
  BindingZvApi(m);
  m.attr("__version__") = ZV_VERSION;  // the project version, "2.2.3"
  RefusePickling(m);
  GuardModuleAgainstBareObjects(m);  // it guards what the bindings above made
  // The DataFrame classes and the look-ups the frames need, now rather than on whichever thread
  // asks for the first table.
  PrepareSeriesFrames(m, ModuleFolder());
  PrepareSymbolInfoFrames();
}

}  // namespace Zelvar2

extern "C" PYBIND11_EXPORT PyObject* PyInit_zelvar2() {
  if (auto mismatch = Zelvar2::PythonVersionMismatch(ZV_PY_COMPILED, Py_GetVersion())) {
    PyErr_SetString(PyExc_ImportError, mismatch->c_str());
    return nullptr;
  }
  PYBIND11_ENSURE_INTERNALS_READY
  static py::module_::module_def module_def;
  auto m = py::module_::create_extension_module("zelvar2", nullptr, &module_def);
  try {
    Zelvar2::pybind11_init_zelvar2(m);
    return m.ptr();
  } catch (py::error_already_set& e) {
    // An ImportError (the DataFrame classes refusing an unsupported pandas) reaches the importer as
    // raised, its text the last line a user reads; anything else as pybind11 reports it.
    if (e.matches(PyExc_ImportError)) {
      e.restore();
      return nullptr;
    }
    py::raise_from(e, PyExc_ImportError, "initialization failed");
    return nullptr;
  } catch (const std::exception& e) {
    py::set_error(PyExc_ImportError, e.what());
    return nullptr;
  }
}
