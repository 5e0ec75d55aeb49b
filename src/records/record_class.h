#pragma once

// The frame every Python record class is built on. A class wraps the record store's node of
// one record (holder std::shared_ptr<ContentNode<T>>) and is a read-only live view of it:
//
//   1. Getters take the holder, so None (or a node without the version read) gives the
//      member's default and never reads through an empty pointer.
//   2. A property reads `latest` unless its table line names another version; its
//      `_get_<field>(flag)` reads the same value of PrevUpdate() (true: as the previous
//      wait_update left it) or `snapshot` (false).
//   3. `_get_<field>` has one overload and an unnamed flag, so None, ints, floats and other
//      objects with a truth value convert, while str, list or a keyword raise TypeError.
//   4. No constructor, no setter, no dynamic attributes; pybind11 hands out one Python object
//      per live node.
//
// A class's .cpp lists its members, one line each, in registration order:
//
//   RecordClass<ostrel::md::Instrument> c(m, "Quote");
//   c.Field("last_price", "最新价.", &ostrel::md::Instrument::last_price);
//   c.Repr(&Node::latest, NanText::kDash);

#include <pybind11/pybind11.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>

#include "common/bare_objects.h"
#include "common/c_function.h"
#include "common/python_errors.h"
#include "common/stopping_quietly.h"
#include "record_store/record_types.h"
#include "records/record_text.h"

namespace Zelvar2 {

namespace py = pybind11;

namespace records {

template <typename T>
using Node = ostrel::ContentNode<T>;
template <typename T>
using Holder = std::shared_ptr<Node<T>>;
// Which of a node's versions a member reads.
template <typename T>
using Version = std::shared_ptr<const T> Node<T>::*;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A 32-bit signed sum that wraps instead of overflowing.
inline int32_t Add32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// A text as a Python str, decoded strictly as UTF-8 (invalid bytes raise UnicodeDecodeError).
inline py::str Text(const char* data, size_t size) {
  PyObject* o = PyUnicode_DecodeUTF8(data, static_cast<Py_ssize_t>(size), nullptr);
  if (o == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(o);
}
inline py::str Text(const std::string& s) { return Text(s.data(), s.size()); }
inline py::str Text(const char* s) { return Text(s, std::char_traits<char>::length(s)); }

// What a value of type R becomes in Python, and the type of its default.
template <typename R>
struct Out {
  using Type = R;
  using Default = R;
  static R Make(R v) { return v; }
};
template <>
struct Out<std::string> {
  using Type = py::str;
  using Default = const char*;
  static py::str Make(const std::string& v) { return Text(v); }
  static py::str Make(const char* v) { return Text(v); }
};
template <>
struct Out<const std::string&> : Out<std::string> {};
template <>
struct Out<const char*> {
  using Type = py::str;
  using Default = const char*;
  static py::str Make(const char* v) { return Text(v); }
};

// The type default of a result: NaN, 0, false or "".
template <typename R>
typename Out<R>::Default TypeDefault() {
  if constexpr (std::is_floating_point_v<R>) {
    return kNaN;
  } else if constexpr (std::is_same_v<typename Out<R>::Default, const char*>) {
    return "";
  } else {
    return R{};
  }
}

// How a member reads one record version: a data member, or a function of the record.
template <typename T, typename M>
struct ReadMember {
  M T::*member;
  const M& operator()(const T& r) const { return r.*member; }
};
template <typename T, typename R>
struct ReadFn {
  R (*fn)(const T&);
  R operator()(const T& r) const { return fn(r); }
};

// Hidden like the pybind11 types it holds.
template <typename T>
class __attribute__((visibility("hidden"))) RecordClass {
 public:
  using Cls = py::class_<Node<T>, Holder<T>>;

  RecordClass(py::handle scope, const char* name) : cls_(scope, name) {}

  Cls& cls() { return cls_; }

  // Property `name` (reads latest) directly followed by its `_get_name`.
  // (Members of a base of T are taken too: the records derive from their plain parts.)
  template <typename M, typename B>
  void Field(const char* name, const char* doc, M B::*member, typename Out<M>::Default dflt = TypeDefault<M>()) {
    Property(name, doc, member, dflt);
    Get(name, member, dflt);
  }
  template <typename R>
  void Field(const char* name, const char* doc, R (*fn)(const T&), typename Out<R>::Default dflt = TypeDefault<R>()) {
    Property(name, doc, fn, dflt);
    Get(name, fn, dflt);
  }

  // A read-only property alone; `version` names the version it reads.
  template <typename M, typename B>
  void Property(const char* name, const char* doc, M B::*member, typename Out<M>::Default dflt = TypeDefault<M>(),
                Version<T> version = &Node<T>::latest) {
    static_assert(std::is_base_of_v<B, T>, "a member of the record or of its base");
    AddProperty<M>(name, doc, ReadMember<T, M>{static_cast<M T::*>(member)}, dflt, version);
  }
  template <typename R>
  void Property(const char* name, const char* doc, R (*fn)(const T&),
                typename Out<R>::Default dflt = TypeDefault<R>(), Version<T> version = &Node<T>::latest) {
    AddProperty<R>(name, doc, ReadFn<T, R>{fn}, dflt, version);
  }

  // `_get_<field>(flag)` alone: the value of PrevUpdate() (flag true) or snapshot (false).
  template <typename M, typename B>
  void Get(const char* field, M B::*member, typename Out<M>::Default dflt = TypeDefault<M>()) {
    static_assert(std::is_base_of_v<B, T>, "a member of the record or of its base");
    AddGet<M>(field, ReadMember<T, M>{static_cast<M T::*>(member)}, dflt);
  }
  template <typename R>
  void Get(const char* field, R (*fn)(const T&), typename Out<R>::Default dflt = TypeDefault<R>()) {
    AddGet<R>(field, ReadFn<T, R>{fn}, dflt);
  }

  // `__len__`: always 1, so a record object is true even when its record is missing.
  void Len() {
    cls_.def("__len__", [](const Holder<T>&) { return 1; });
  }

  // `__repr__`: the record's one-line JSON text of `version`; "" when it is missing.
  void Repr(Version<T> version, NanText nan_text) {
    cls_.def("__repr__", [version, nan_text](const Holder<T>& node) -> py::str {
      if (node) {
        const std::shared_ptr<const T> v = (*node).*version;
        if (v) return Text(RecordText(*v, nan_text));
      }
      return Text("");
    });
  }

 private:
  // A getter's result as a new reference, converted as pybind11 returns it.
  template <typename V>
  static PyObject* ToPython(V&& v) {
    if constexpr (py::detail::is_pyobject<std::decay_t<V>>::value) {
      return v.release().ptr();
    } else {
      return py::cast(std::forward<V>(v)).release().ptr();
    }
  }

  // The property's getter is a C function taking one argument: it reads a record of exactly
  // this class (or None, the default) itself and passes anything else to the pybind11 getter,
  // whose conversions and error texts answer.
  template <typename Get>
  struct FastGetter {
    Get get;
    py::cpp_function fallback;
    PyTypeObject* type = nullptr;
    const py::detail::type_info* info = nullptr;
    std::string name;
    PyMethodDef def{};

    static PyObject* Call(PyObject* state, PyObject* arg) {
      auto* self = static_cast<FastGetter*>(PyCapsule_GetPointer(state, nullptr));
      if (!self) return nullptr;
      PyObject* out = nullptr;
      bool served = false;
      const bool ok = RunSettingPythonError([&] {
        if (arg == Py_None) {
          served = true;
          out = ToPython(self->get(Holder<T>()));
        } else if (Py_TYPE(arg) == self->type) {
          auto vh = reinterpret_cast<py::detail::instance*>(arg)->get_value_and_holder(self->info);
          served = vh.holder_constructed();
          if (served) out = ToPython(self->get(vh.template holder<Holder<T>>()));
        }
      });
      if (!ok || served) return out;
      return StoppingQuietlyAtExit([&] { return PyObject_CallOneArg(self->fallback.ptr(), arg); });
    }
  };

  template <typename R, typename Read>
  void AddProperty(const char* name, const char* doc, Read read, typename Out<R>::Default dflt,
                   Version<T> version) {
    auto get = [read, dflt, version](const Holder<T>& node) -> typename Out<R>::Type {
      if (node) {
        const std::shared_ptr<const T>& v = (*node).*version;
        if (v) return Out<R>::Make(read(*v));
      }
      return Out<R>::Make(dflt);
    };
    using Getter = FastGetter<decltype(get)>;
    const py::detail::type_info* info = py::detail::get_type_info(typeid(Node<T>));
    auto getter = std::unique_ptr<Getter>(new Getter{get, py::cpp_function(get, py::is_method(cls_)),
                                                     info ? info->type : nullptr, info, name, {}});
    getter->def = {getter->name.c_str(), reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&Getter::Call)),
                   METH_O, nullptr};
    GuardAgainstBareObjects(getter->fallback);  // it serves the record objects made by __new__ alone
    py::object fget = FunctionOwning(std::move(getter));
    py::object property = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyProperty_Type));
    py::setattr(cls_, name, property(fget, py::none(), py::none(), py::str(doc ? doc : "")));
  }

  template <typename R, typename Read>
  void AddGet(const char* field, Read read, typename Out<R>::Default dflt) {
    const std::string name = std::string("_get_") + field;
    cls_.def(name.c_str(), [read, dflt](const Holder<T>& node, bool prev) -> typename Out<R>::Type {
      if (node) {
        const std::shared_ptr<const T> v = prev ? node->PrevUpdate() : node->snapshot;
        if (v) return Out<R>::Make(read(*v));
      }
      return Out<R>::Make(dflt);
    });
  }

  Cls cls_;
};

}  // namespace records
}  // namespace Zelvar2
