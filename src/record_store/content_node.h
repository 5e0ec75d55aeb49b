#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>

namespace ostrel {

// Orders strings as std::less<std::string> does (bytes as unsigned, then length), compared
// inline eight bytes at a time: record keys are short and share their first bytes.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "KeyLess reads words as little-endian");
struct KeyLess {
  bool operator()(const std::string& a, const std::string& b) const noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(a.data());
    const auto* q = reinterpret_cast<const unsigned char*>(b.data());
    std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (; n >= 8; n -= 8, p += 8, q += 8) {
      std::uint64_t x;
      std::uint64_t y;
      std::memcpy(&x, p, 8);
      std::memcpy(&y, q, 8);
      if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y);
    }
    for (; n > 0; --n, ++p, ++q) {
      if (*p != *q) return *p < *q;
    }
    return a.size() < b.size();
  }
};

// A map by record key.
template <typename V>
using KeyMap = std::map<std::string, V, KeyLess>;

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

// Nodes of T by key.
template <typename T>
using NodeMapOf = KeyMap<std::shared_ptr<ContentNode<T>>>;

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
