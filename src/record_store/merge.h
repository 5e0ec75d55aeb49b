#pragma once

#include <string>
#include <utility>

#include "record_store/future_records.h"

namespace ostrel {

// Text merge of merged records: the common value, or "-" once two members differ.
void NodeDbMerge(std::string& target, const std::string& source);

// As above with an explicit "mixed" value, which, once reached, stays.
template <typename V>
struct MergeValue {
  using type = V;
};
template <typename V>
void NodeDbMerge(V& target, const V& source, typename MergeValue<V>::type mixed) {
  if (target == V()) {
    target = source;
  } else if (target == source || target == mixed) {
    return;
  } else {
    target = std::move(mixed);
  }
}

// Folds one record into an accumulated one.
template <typename T>
struct NodeDbMerger;

template <>
struct NodeDbMerger<future::Order> {
  static void Merge(future::Order* target, const future::Order* source);
};

template <>
struct NodeDbMerger<future::SubPosition> {
  static void Merge(future::SubPosition* target, const future::SubPosition* source);
};

template <>
struct NodeDbMerger<future::Position> {
  static void Merge(future::Position* target, const future::Position* source);
};

template <>
struct NodeDbMerger<future::Account> {
  static void Merge(future::Account* target, const future::Account* source);
};

}  // namespace ostrel
