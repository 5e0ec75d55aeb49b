#include "api/per_object_dispatch.h"

#include <gtest/gtest.h>
#include <pybind11/pybind11.h>

#include <memory>
#include <string>

namespace py = pybind11;

namespace Zelvar2 {
namespace {

struct Trader {
  bool securities = false;
  std::string Insert(const std::string& symbol, int volume) { return "future " + symbol + " " + std::to_string(volume); }
  std::string InsertStock(const std::string& symbol) { return "stock " + symbol; }
};

// A class with a futures and a securities method, in a module of its own (registered once).
py::object MakeClass() {
  static py::object* made = nullptr;
  if (made != nullptr) return *made;
  py::module_ scope = py::module_::import("types").attr("ModuleType")("dispatch_test");
  py::class_<Trader, std::shared_ptr<Trader>> cls(scope, "Trader");
  cls.def(py::init([](bool securities) {
        auto t = std::make_shared<Trader>();
        t->securities = securities;
        return t;
      }))
      .def("insert", &Trader::Insert, py::arg("symbol"), py::arg("volume") = 1, "futures order")
      .def("_insert_stock", &Trader::InsertStock, py::arg("symbol"));
  DispatchPerObject(cls, "insert", "_insert_stock", [](py::handle self) { return self.cast<const Trader&>().securities; });
  DispatchPerObject(cls, "absent", "_insert_stock", [](py::handle) { return true; });
  made = new py::object(cls);  // lives as long as the interpreter
  return *made;
}

TEST(PerObjectDispatch, EachObjectAnswersWithItsOwnMethod) {
  py::gil_scoped_acquire gil;
  py::object cls = MakeClass();
  py::object futures = cls(false);
  py::object stock = cls(true);
  EXPECT_EQ(futures.attr("insert")("SHFE.cu2201", py::arg("volume") = 3).cast<std::string>(), "future SHFE.cu2201 3");
  EXPECT_EQ(stock.attr("insert")("SSE.600000").cast<std::string>(), "stock SSE.600000");
  EXPECT_EQ(futures.attr("insert")("SHFE.cu2201").cast<std::string>(), "future SHFE.cu2201 1");
  // The class keeps both names distinct, and the former docstring survives.
  EXPECT_FALSE(cls.attr("insert").is(cls.attr("_insert_stock")));
  EXPECT_NE(py::str(cls.attr("insert").attr("__doc__")).cast<std::string>().find("futures order"), std::string::npos);
  // A name the class lacks is left alone.
  EXPECT_FALSE(py::hasattr(cls, "absent"));
}

TEST(PerObjectDispatch, ArgumentErrorsOfTheChosenMethodReachTheCaller) {
  py::gil_scoped_acquire gil;
  py::object cls = MakeClass();
  py::object stock = cls(true);
  try {
    stock.attr("insert")("SSE.600000", 100);
    FAIL() << "no error";
  } catch (const py::error_already_set& e) {
    EXPECT_TRUE(e.matches(PyExc_TypeError));
  }
  // Through the class: without an object (TypeError), with one of another type (the cast's error).
  struct Case {
    py::tuple args;
    PyObject* error;
  };
  for (const Case& c : {Case{py::make_tuple(), PyExc_TypeError}, Case{py::make_tuple(py::none(), "X"), PyExc_RuntimeError}}) {
    try {
      cls.attr("insert")(*c.args);
      FAIL() << "no error";
    } catch (const py::error_already_set& e) {
      EXPECT_TRUE(e.matches(c.error));
    }
  }
  // Keywords reach the chosen method (the class' own call, object first).
  EXPECT_EQ(cls.attr("insert")(cls(false), py::arg("symbol") = "X", py::arg("volume") = 2).cast<std::string>(),
            "future X 2");
}

}  // namespace
}  // namespace Zelvar2
