#pragma once

#include <cstddef>
#include <type_traits>

#include "record_store/content_node.h"
#include "record_store/future_records.h"
#include "record_store/md_records.h"
#include "record_store/security_records.h"

namespace ostrel {

template <typename... Ts>
struct TypeList {
  static constexpr std::size_t size = sizeof...(Ts);
};

// Every record type of the store, in a fixed order: a type's position is its type index in
// actions and view registries. A macro, so that the store's explicit instantiation names the
// same list.
#define ZV_RECORD_TYPES \
  md::Exchange,              /*  0 */ \
  md::Instrument,            /*  1 */ \
  md::Product,               /*  2 */ \
  md::Session,               /*  3 */ \
  md::ChartContent,          /*  4 */ \
  future::LoginContent,      /*  5 */ \
  future::Account,           /*  6 */ \
  future::Position,          /*  7 */ \
  future::Order,             /*  8 */ \
  future::Trade,             /*  9 */ \
  future::Rate,              /* 10 */ \
  future::Bank,              /* 11 */ \
  future::TransferLog,       /* 12 */ \
  future::BankBalance,       /* 13 */ \
  future::Notice,            /* 14 */ \
  future::ExecOrder,         /* 15 */ \
  future::OptionSelfClose,   /* 16 */ \
  future::Quote,             /* 17 */ \
  security::LoginContent,    /* 18 */ \
  security::Order,           /* 19 */ \
  security::Trade,           /* 20 */ \
  security::Position,        /* 21 */ \
  security::Account,         /* 22 */ \
  security::Bank,            /* 23 */ \
  security::TransferLog,     /* 24 */ \
  security::Notice           /* 25 */

using RecordTypes = TypeList<ZV_RECORD_TYPES>;

template <typename T, typename List>
struct TypeIndexOf;
template <typename T, typename... Rest>
struct TypeIndexOf<T, TypeList<T, Rest...>> : std::integral_constant<std::size_t, 0> {};
template <typename T, typename U, typename... Rest>
struct TypeIndexOf<T, TypeList<U, Rest...>>
    : std::integral_constant<std::size_t, 1 + TypeIndexOf<T, TypeList<Rest...>>::value> {};

// Type index of record type T in the store.
template <typename T>
constexpr std::size_t kRecordIndex = TypeIndexOf<T, RecordTypes>::value;

}  // namespace ostrel
