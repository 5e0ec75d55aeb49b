#pragma once

#include <memory>
#include <string>
#include <tuple>

namespace ostrel {

// One record key in one reader: the versions of that record. Versions are shared and
// immutable; a change replaces `latest` with a new object.
template <typename T>
struct ContentNode {
  std::shared_ptr<const T> latest;         // last applied version; empty once deleted
  std::shared_ptr<const T> prev;           // during view notification: the version before
  std::shared_ptr<const T> snapshot;       // as of the core's last completed update
  std::shared_ptr<const T> prev_snapshot;  // as of the completed update before that
  std::shared_ptr<const T> reserved;       // the core's own

  void UpdatePrev(std::shared_ptr<const T> record) { prev = std::move(record); }
};

// A link from one record to another record's node.
template <typename T>
struct NodePointer {
  std::string key;
  std::shared_ptr<ContentNode<T>> node;  // empty when the linked record was not stored

  bool operator<(const NodePointer& other) const {
    return std::tie(key, node) < std::tie(other.key, other.node);
  }
  bool operator==(const NodePointer& other) const { return key == other.key && node == other.node; }
};

}  // namespace ostrel
