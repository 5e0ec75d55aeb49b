#include "common/bare_objects.h"

#include <gtest/gtest.h>
#include <pybind11/pybind11.h>

#include <memory>
#include <string>

#include "common/c_function.h"

namespace py = pybind11;

namespace Zelvar2 {
namespace {

struct Thing {
  int value = 7;
};

// A class and a function taking it, in a module of their own (registered once).
py::module_ Things() {
  static py::module_* made = nullptr;
  if (made != nullptr) return *made;
  py::module_ scope = py::module_::import("types").attr("ModuleType")("bare_objects_test");
  py::class_<Thing>(scope, "Thing").def(py::init<>());
  scope.def("value_of", [](const Thing& thing) { return thing.value; });
  made = new py::module_(scope);  // lives as long as the interpreter
  return *made;
}

// A C function whose self is a capsule without a name, as pybind11's records are on Python 3.11.
struct Foreign {
  PyMethodDef def{"foreign", &Foreign::Call, METH_NOARGS, nullptr};
  static PyObject* Call(PyObject* /*state*/, PyObject* /*unused*/) { return PyLong_FromLong(42); }
};

std::string TypeErrorOf(const py::object& function, const py::object& arg) {
  try {
    function(arg);
  } catch (py::error_already_set& e) {
    return e.matches(PyExc_TypeError) ? py::str(e.value()).cast<std::string>() : "not a TypeError: " + std::string(e.what());
  }
  return "no error";
}

// What GuardAgainstBareObjects takes for a pybind11 function does not depend on what it was given
// before: a C function of another kind is left alone, whenever it comes.
TEST(BareObjectGuard, GuardsPybind11FunctionsAndLeavesOtherFunctionsAlone) {
  py::gil_scoped_acquire gil;
  py::module_ things = Things();
  py::object foreign = FunctionOwning(std::make_unique<Foreign>());
  const PyCFunction foreign_meth = reinterpret_cast<PyCFunctionObject*>(foreign.ptr())->m_ml->ml_meth;
  GuardAgainstBareObjects(foreign);
  GuardAgainstBareObjects(things.attr("value_of"));
  GuardAgainstBareObjects(foreign);

  EXPECT_EQ(reinterpret_cast<PyCFunctionObject*>(foreign.ptr())->m_ml->ml_meth, foreign_meth);
  EXPECT_EQ(foreign().cast<int>(), 42);
  py::object cls = things.attr("Thing");
  EXPECT_EQ(things.attr("value_of")(cls()).cast<int>(), 7);
  EXPECT_EQ(TypeErrorOf(things.attr("value_of"), cls.attr("__new__")(cls)),
            "value_of(): the bare_objects_test.Thing object was never initialised (made by __new__ alone, or its "
            "__init__ failed)");
}

}  // namespace
}  // namespace Zelvar2
