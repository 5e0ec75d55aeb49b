#pragma once

// ZvApi's hottest calls, wait_update (twice per bar) and insert_order, as methods of the C API
// taking vector arguments: they serve the calls whose arguments pybind11 would take as they are,
// and pass any other call on to the pybind11 method they replace (its conversions and error
// texts). A fast call's arguments come from the same table as its pybind11 method's.

#include <pybind11/pybind11.h>

#include <cstddef>
#include <utility>

#include "api/api_binding.h"

namespace Zelvar2 {

// How a fast call takes an argument, and the default a left-out one takes: text (""), an int
// within the range of int (0), or any object (None).
enum class FastArgKind { kText, kInt, kObject };

struct FastArg {
  const char* name;
  FastArgKind kind;
};

// insert_order's arguments, in order.
inline constexpr FastArg kInsertOrderArgs[] = {
    {"symbol", FastArgKind::kText},        {"direction", FastArgKind::kText}, {"offset", FastArgKind::kText},
    {"volume", FastArgKind::kInt},         {"limit_price", FastArgKind::kObject},
    {"account", FastArgKind::kObject},     {"advanced", FastArgKind::kObject},
    {"trading_unit", FastArgKind::kInt}};

// The pybind11 argument: the name, and the default of the kind.
pybind11::arg_v PyArgOf(const FastArg& arg);

template <typename Class, typename F, std::size_t N, std::size_t... I, typename... Extra>
void DefWithArgsAt(Class& cls, const char* name, F&& f, const FastArg (&args)[N], std::index_sequence<I...>,
                   const Extra&... extra) {
  cls.def(name, std::forward<F>(f), PyArgOf(args[I])..., extra...);
}

// cls.def(name, f, <the table's arguments with their defaults>, extra...).
template <typename Class, typename F, std::size_t N, typename... Extra>
void DefWithArgs(Class& cls, const char* name, F&& f, const FastArg (&args)[N], const Extra&... extra) {
  DefWithArgsAt(cls, name, std::forward<F>(f), args, std::make_index_sequence<N>(), extra...);
}

// Puts the fast calls in place of the pybind11 methods wait_update and insert_order (declared
// before), keeping those to pass other calls on to.
void AddFastMethods(ZvApiClass& cls);

}  // namespace Zelvar2
