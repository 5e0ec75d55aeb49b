// ZvApi's fast calls: wait_update and insert_order without pybind11's dispatcher.
#include "api/api_fast_calls.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <list>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "api/api_impl.h"
#include "common/bare_objects.h"
#include "common/python_errors.h"
#include "common/stopping_quietly.h"

namespace py = pybind11;

namespace Zelvar2 {

py::arg_v PyArgOf(const FastArg& arg) {
  switch (arg.kind) {
    case FastArgKind::kText:
      return py::arg_v(arg.name, "");
    case FastArgKind::kInt:
      return py::arg_v(arg.name, 0);
    case FastArgKind::kObject:
      break;
  }
  return py::arg_v(arg.name, py::none());
}

namespace {

// The object behind self without pybind11's type lookup when self is exactly a ZvApi, else null.
ZvPythonApi* ExactApi(PyObject* self) {
  static const py::detail::type_info* const info = py::detail::get_type_info(typeid(ZvPythonApi));
  if (!info || Py_TYPE(self) != info->type) return nullptr;
  return reinterpret_cast<py::detail::instance*>(self)->get_value_and_holder(info).value_ptr<ZvPythonApi>();
}

// The call as it came, self first, to `bound` (the pybind11 function).
PyObject* CallBound(PyObject* bound, PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  std::vector<PyObject*> all(static_cast<size_t>(nargs + nkw) + 1);
  all[0] = self;
  std::copy(args, args + nargs + nkw, all.begin() + 1);
  return StoppingQuietlyAtExit(
      [&] { return PyObject_Vectorcall(bound, all.data(), static_cast<size_t>(nargs) + 1, kwnames); });
}

// Runs `serve` with the ZvApi behind self; a C++ exception becomes the Python error pybind11
// would have raised for it.
template <typename F>
PyObject* Serve(PyObject* self, F&& serve) {
  PyObject* out = nullptr;
  RunSettingPythonError([&] {
    ZvPythonApi* api = ExactApi(self);
    if (!api) {
      RefuseBareObject(self);  // made by __new__ alone: no ZvApi to cast to
      api = &py::handle(self).cast<ZvPythonApi&>();  // subclasses
    }
    out = serve(*api).release().ptr();
  });
  return out;
}

PyObject* g_wait_update_bound = nullptr;   // the pybind11 functions, self first
PyObject* g_insert_order_bound = nullptr;

PyObject* WaitUpdateFast(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  double deadline = 0.0;
  bool served = nargs == 0 && nkw == 0;
  if (nargs + nkw == 1 && PyFloat_CheckExact(args[0]) &&
      (nkw == 0 || PyUnicode_CompareWithASCIIString(PyTuple_GET_ITEM(kwnames, 0), "deadline") == 0)) {
    deadline = PyFloat_AS_DOUBLE(args[0]);
    served = true;
  }
  if (!served) return CallBound(g_wait_update_bound, self, args, nargs, kwnames);
  return Serve(self, [deadline](ZvPythonApi& api) { return py::bool_(api.RunOnce(deadline)); });
}

// A str as pybind11 takes it for a std::string argument; false (no error set) otherwise.
bool TakeText(PyObject* o, std::string& out) {
  if (!PyUnicode_CheckExact(o)) return false;
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(o, &size);
  if (!data) {
    PyErr_Clear();
    return false;
  }
  out.assign(data, static_cast<size_t>(size));
  return true;
}

// An int (not a bool or a subclass) within the range of int; false (no error set) otherwise.
bool TakeInt(PyObject* o, int& out) {
  if (!PyLong_CheckExact(o)) return false;
  int overflow = 0;
  const long v = PyLong_AsLongAndOverflow(o, &overflow);
  if (overflow || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return false;
  out = static_cast<int>(v);
  return true;
}

// An argument as the fast call takes it (`given` null: left out, the kind's default); Take is
// false, with no error set, when the argument is one to leave to pybind11.
template <FastArgKind K>
struct FastValue;
template <>
struct FastValue<FastArgKind::kText> {
  std::string value;
  bool Take(PyObject* given) { return !given || TakeText(given, value); }
};
template <>
struct FastValue<FastArgKind::kInt> {
  int value = 0;
  bool Take(PyObject* given) { return !given || TakeInt(given, value); }
};
template <>
struct FastValue<FastArgKind::kObject> {
  py::object value;
  bool Take(PyObject* given) {
    value = given ? py::reinterpret_borrow<py::object>(given) : py::none();
    return true;
  }
};

// Places the call's arguments by the table, positional ones first; false when the call has
// more arguments than the table, a name not in it, or one argument twice.
template <std::size_t N>
bool PlaceArgs(const FastArg (&table)[N], PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
               PyObject* (&given)[N]) {
  constexpr auto kCount = static_cast<Py_ssize_t>(N);
  const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  if (nargs > kCount) return false;
  for (Py_ssize_t i = 0; i < nargs; ++i) given[i] = args[i];
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* name = PyTuple_GET_ITEM(kwnames, k);
    Py_ssize_t at = 0;
    while (at < kCount && PyUnicode_CompareWithASCIIString(name, table[at].name) != 0) ++at;
    if (at == kCount || given[at]) return false;
    given[at] = args[nargs + k];
  }
  return true;
}

// The order as pybind11 casts the holder, with the class's type record looked up once (the node
// class has no virtual members, so its dynamic type is its static one).
py::object CastOrder(NodePtr<ostrel::future::Order> order) {
  using OrderNode = ostrel::ContentNode<ostrel::future::Order>;
  static_assert(!std::is_polymorphic_v<OrderNode>, "the node's dynamic type is its static type");
  static const py::detail::type_info* const info = py::detail::get_type_info(typeid(OrderNode));
  if (!order || !info) return py::cast(std::move(order));
  return py::reinterpret_steal<py::object>(py::detail::type_caster_generic::cast(
      order.get(), py::return_value_policy::take_ownership, py::handle(), info, nullptr, nullptr, &order));
}

template <std::size_t... I>
PyObject* InsertOrderWith(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                          std::index_sequence<I...>) {
  PyObject* given[sizeof...(I)] = {};
  std::tuple<FastValue<kInsertOrderArgs[I].kind>...> values;
  if (!PlaceArgs(kInsertOrderArgs, args, nargs, kwnames, given) || !(std::get<I>(values).Take(given[I]) && ...))
    return CallBound(g_insert_order_bound, self, args, nargs, kwnames);
  return Serve(self, [&](ZvPythonApi& api) { return CastOrder(api.InsertOrder(std::get<I>(values).value...)); });
}

PyObject* InsertOrderFast(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return InsertOrderWith(self, args, nargs, kwnames, std::make_index_sequence<std::size(kInsertOrderArgs)>());
}

// Puts `fast` in place of the pybind11 method `name`, keeping that function in `*bound`.
using FastMethod = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
void AddFastMethod(ZvApiClass& cls, const char* name, FastMethod fast, PyObject** bound) {
  py::object function = cls.attr("__dict__")[name].attr("__func__");
  GuardAgainstBareObjects(function);  // no longer in the class, where the module's guard looks
  *bound = function.release().ptr();  // kept for the process
  // Kept for the process too (stable addresses): the method object points at them.
  static std::list<std::string> docs;
  static std::list<PyMethodDef> defs;
  const std::string& doc = docs.emplace_back(py::str(py::handle(*bound).attr("__doc__")));
  PyMethodDef* def = &defs.emplace_back(PyMethodDef{name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fast)),
                                                    METH_FASTCALL | METH_KEYWORDS, doc.c_str()});
  py::object method =
      py::reinterpret_steal<py::object>(PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(cls.ptr()), def));
  if (!method) throw py::error_already_set();
  py::setattr(cls, name, method);
}

}  // namespace

void AddFastMethods(ZvApiClass& cls) {
  AddFastMethod(cls, "wait_update", WaitUpdateFast, &g_wait_update_bound);
  AddFastMethod(cls, "insert_order", InsertOrderFast, &g_insert_order_bound);
}

}  // namespace Zelvar2
