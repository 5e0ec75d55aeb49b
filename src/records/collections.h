#pragma once

// The record collections: dict-like Python classes over a map from key text to a record
// store node (`Orders`, `Trades`, `Positions` and the securities twins).
//
// A collection handed out by the API object is a reference to a live map that the core's
// cycles keep up to date; Python may read it but not change it. A collection that Python
// made itself (`Orders()`) owns its map and may be changed. Iteration (also over the keys,
// values and items views) walks a snapshot of the entries taken when it starts, so a cycle
// that changes the map while a Python loop is open cannot invalidate it.

#include <pybind11/pybind11.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/field_serializer.h"
#include "common/stopping_quietly.h"
#include "record_store/content_node.h"

namespace Zelvar2 {

namespace collections_detail {

namespace py = pybind11;

template <typename Map>
using Entries = std::vector<std::pair<std::string, typename Map::mapped_type>>;

// The entries of `m` as they are now, in key order.
template <typename Map>
Entries<Map> SnapshotOf(const Map& m) {
  return Entries<Map>(m.begin(), m.end());
}

// An iterator over a list made from the snapshot; the list keeps the nodes alive.
template <typename Map, typename Make>
py::iterator IterateSnapshot(const Map& m, Make make) {
  py::list out;
  for (const auto& entry : SnapshotOf(m)) out.append(make(entry));
  return py::iter(out);
}

// Python text from UTF-8 bytes; invalid bytes raise UnicodeDecodeError.
inline py::str DecodeUtf8(const std::string& text) {
  PyObject* s = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
  if (!s) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(s);
}

template <typename Map>
py::object KeyObject(const typename Entries<Map>::value_type& entry) {
  return DecodeUtf8(entry.first);
}

// The element object of a node (None for an empty one); TypeError when its class is missing.
template <typename Map>
py::object ValueObject(const typename Entries<Map>::value_type& entry) {
  py::object value = py::cast(entry.second);
  if (!value) throw py::error_already_set();
  return value;
}

template <typename Map>
py::object ItemObject(const typename Entries<Map>::value_type& entry) {
  return py::make_tuple(DecodeUtf8(entry.first), ValueObject<Map>(entry));
}

// Views of one map class ("KeysView[Orders]" ...); each keeps its collection alive.
template <typename Map>
struct KeysView {
  const Map* map;
};
template <typename Map>
struct ValuesView {
  const Map* map;
};
template <typename Map>
struct ItemsView {
  const Map* map;
};

// Whether the Python object showing `m` owns it (made by Python), rather than referring to a
// live map of the record store.
template <typename Map>
bool OwnedByPython(const Map& m) {
  py::handle self = py::detail::get_object_handle(&m, py::detail::get_type_info(typeid(Map)));
  return self && reinterpret_cast<py::detail::instance*>(self.ptr())->owned;
}

template <typename Map>
void RefuseLiveChange(const Map& m, const std::string& name) {
  if (!OwnedByPython(m)) throw py::type_error(name + " is a read-only view of the live records");
}

template <typename Node>
int UnitIdOf(const std::shared_ptr<Node>& node) {
  if (!node || !node->latest) return 0;
  const int unit = node->latest->unit_id;
  return unit == -1 ? 0 : unit;
}

template <typename Node>
std::string UserKeyOf(const std::shared_ptr<Node>& node) {
  if (!node || !node->snapshot) return std::string();
  return node->snapshot->_user_key;
}

// Text of `str(c)`: each entry's latest record as compact JSON (bare NaN), keys in single
// quotes as stored. An entry without a latest version writes null.
template <typename Map>
std::string TextOf(const Map& m) {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, node] : m) {
    if (!first) out += ", ";
    first = false;
    out += "'";
    out += key;
    out += "': ";
    out += node && node->latest ? FieldSerializer::Print(*node->latest, rapid_serialize::NanStyle::kBare) : "null";
  }
  out += "}";
  return out;
}

template <typename View, typename Map>
py::class_<View> BindView(py::handle scope, const std::string& name) {
  py::class_<View> cl(scope, name.c_str());
  cl.def("__len__", [](const View& v) { return v.map->size(); });
  return cl;
}

// len() of a map object: the size read through the type's length slots, without the general
// call path. An object without its map (made by __new__ alone) takes the bound __len__, which
// refuses it with a TypeError.
template <typename Map>
Py_ssize_t MapLength(PyObject* self) {
  static pybind11::detail::type_info* const type = pybind11::detail::get_type_info(typeid(Map));
  auto* inst = reinterpret_cast<pybind11::detail::instance*>(self);
  const pybind11::detail::value_and_holder vh = inst->get_value_and_holder(type, false);
  if (vh && vh.instance_registered()) return static_cast<Py_ssize_t>(static_cast<const Map*>(vh.value_ptr())->size());
  PyObject* method = PyObject_GetAttrString(reinterpret_cast<PyObject*>(type->type), "__len__");
  if (method == nullptr) return -1;
  PyObject* size = StoppingQuietlyAtExit([&] { return PyObject_CallOneArg(method, self); });
  Py_DECREF(method);
  if (size == nullptr) return -1;
  const Py_ssize_t n = PyLong_AsSsize_t(size);
  Py_DECREF(size);
  return n;
}

}  // namespace collections_detail

// Registers the collection class `name` over `Map` (a map from key text to a shared record
// node) in `scope`, with its keys, values and items view classes. The classes are not local to
// the module, like the record classes they hold, so other extensions (the test kit) can hand
// out live maps as these classes.
template <typename Map, typename Holder = std::unique_ptr<Map>>
void BindMap(pybind11::handle scope, const std::string& name) {
  namespace py = pybind11;
  namespace d = collections_detail;
  using Mapped = typename Map::mapped_type;

  auto keys = d::BindView<d::KeysView<Map>, Map>(scope, "KeysView[" + name + "]");
  keys.def("__iter__", [](const d::KeysView<Map>& v) { return d::IterateSnapshot(*v.map, d::KeyObject<Map>); });
  keys.def("__contains__", [](const d::KeysView<Map>& v, const py::object& k) {
    return py::isinstance<py::str>(k) && v.map->count(k.cast<std::string>()) > 0;
  });
  auto values = d::BindView<d::ValuesView<Map>, Map>(scope, "ValuesView[" + name + "]");
  values.def("__iter__", [](const d::ValuesView<Map>& v) { return d::IterateSnapshot(*v.map, d::ValueObject<Map>); });
  auto items = d::BindView<d::ItemsView<Map>, Map>(scope, "ItemsView[" + name + "]");
  items.def("__iter__", [](const d::ItemsView<Map>& v) { return d::IterateSnapshot(*v.map, d::ItemObject<Map>); });

  py::class_<Map, Holder> cl(scope, name.c_str());
  cl.def(py::init<>());
  cl.def(
      "__repr__",
      [name](const Map& m) {
        std::ostringstream s;
        s << name << '{';
        bool first = true;
        for (const auto& [key, node] : m) {
          if (!first) s << ", ";
          first = false;
          s << key << ": " << node.get();
        }
        s << '}';
        return d::DecodeUtf8(s.str());
      },
      "Return the canonical string representation of this map.");
  cl.def("__bool__", [](const Map& m) { return !m.empty(); }, "Check whether the map is nonempty");
  cl.def("__iter__", [](const Map& m) { return d::IterateSnapshot(m, d::KeyObject<Map>); });
  cl.def("keys", [](const Map& m) { return d::KeysView<Map>{&m}; }, py::keep_alive<0, 1>());
  cl.def("values", [](const Map& m) { return d::ValuesView<Map>{&m}; }, py::keep_alive<0, 1>());
  cl.def("items", [](const Map& m) { return d::ItemsView<Map>{&m}; }, py::keep_alive<0, 1>());
  cl.def("__getitem__", [](const Map& m, const std::string& k) -> Mapped {
    auto it = m.find(k);
    if (it == m.end()) throw py::key_error(k);
    return it->second;
  });
  cl.def("__contains__", [](const Map& m, const py::object& k) {
    return py::isinstance<py::str>(k) && m.count(k.cast<std::string>()) > 0;
  });
  cl.def("__setitem__", [name](Map& m, const std::string& k, const py::object& v) {
    d::RefuseLiveChange(m, name);
    try {
      m[k] = v.cast<Mapped>();
    } catch (const py::cast_error&) {
      throw py::type_error(name + " holds records of its element class (or None), not " +
                           py::str(py::type::of(v).attr("__name__")).cast<std::string>());
    }
  });
  cl.def("__delitem__", [name](Map& m, const std::string& k) {
    d::RefuseLiveChange(m, name);
    auto it = m.find(k);
    if (it == m.end()) throw py::key_error(k);
    m.erase(it);
  });
  cl.def("__len__", [](const Map& m) { return m.size(); });
  auto* heap = reinterpret_cast<PyTypeObject*>(cl.ptr());
  heap->tp_as_mapping->mp_length = &d::MapLength<Map>;
  heap->tp_as_sequence->sq_length = &d::MapLength<Map>;

  cl.def_property_readonly("_unit_id", [](const Map& m) { return m.empty() ? 0 : d::UnitIdOf(m.begin()->second); });
  cl.def_property_readonly("_keys", [](const Map& m) {
    py::list out;
    for (const auto& entry : m) out.append(d::DecodeUtf8(entry.first));
    return out;
  });
  cl.def_property_readonly(
      "_user_key",
      [](const Map& m) { return d::DecodeUtf8(m.empty() ? std::string() : d::UserKeyOf(m.begin()->second)); },
      "多账户中用于区分用户");
  cl.def("__str__", [](const Map& m) { return d::DecodeUtf8(d::TextOf(m)); });
}

// Register one collection each; the module body calls each right after its element class.
void BindingOrders(pybind11::module_& m);
void BindingTrades(pybind11::module_& m);
void BindingPositions(pybind11::module_& m);
void BindingSecurityPositions(pybind11::module_& m);
void BindingSecuritiesOrders(pybind11::module_& m);
void BindingSecuritiesTrades(pybind11::module_& m);

}  // namespace Zelvar2
