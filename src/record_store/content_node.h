#pragma once

#include <atomic>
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
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      if (Word(p + i) != Word(q + i)) return Word(p + i) < Word(q + i);
    }
    if (i < n) {
      if (n >= 8) {
        // The last eight bytes, overlapping bytes already found equal.
        if (Word(p + n - 8) != Word(q + n - 8)) return Word(p + n - 8) < Word(q + n - 8);
      } else {
        for (; i < n; ++i) {
          if (p[i] != q[i]) return p[i] < q[i];
        }
      }
    }
    return a.size() < b.size();
  }

 private:
  // Eight bytes as a number that orders as the bytes do.
  static std::uint64_t Word(const unsigned char* at) noexcept {
    std::uint64_t w;
    std::memcpy(&w, at, 8);
    return __builtin_bswap64(w);
  }
};

// A map by record key.
template <typename V>
using KeyMap = std::map<std::string, V, KeyLess>;

// The caller's updates as a reader counts them (see the reader's EndUpdate): the last version of
// the update that ended last, and of the one before. Written by the thread that ends updates,
// read by the cycles and by the record getters.
struct UpdateWindow {
  std::atomic<std::int64_t> start{0};
  std::atomic<std::int64_t> end{0};
};

// One record key in one reader: the versions of that record. Versions are shared and
// immutable; a change replaces `latest` with a new object.
template <typename T>
struct ContentNode {
  std::shared_ptr<const T> latest;         // last applied version; empty once deleted
  std::shared_ptr<const T> prev;           // during view notification: the version before
  std::shared_ptr<const T> snapshot;       // as of the core's last completed update
  std::shared_ptr<const T> prev_snapshot;  // as of the completed update before that
  std::shared_ptr<const T> reserved;       // the core's own
  // The version as the caller's updates left it, kept by the first change after an update
  // ended: `prev_update` as update `prev_update_end` ended, `older_update` as the one before
  // (-1: none). Read through PrevUpdate(); a node outside a store (no window) reads
  // `prev_update` as set.
  std::shared_ptr<const T> prev_update;
  std::shared_ptr<const T> older_update;
  std::int64_t prev_update_end = -1;
  std::int64_t older_update_end = -1;
  std::shared_ptr<const UpdateWindow> window;  // its reader's; null outside a store
  std::int64_t change_version = 0;         // the update version of its last change; 0: none yet
  bool listed_changed = false;             // in its reader's changed list (until published)

  void UpdatePrev(std::shared_ptr<const T> record) { prev = std::move(record); }

  // The first change since update `end` ended (the one before ended at `start`): keeps the
  // version the node had then, and the one it had at `start` only when it changed since (else
  // the two are the same).
  void KeepUpdateVersion(std::int64_t start, std::int64_t end) {
    if (change_version > start) {
      older_update = std::move(prev_update);
      older_update_end = prev_update_end;
    } else {
      if (older_update) older_update.reset();
      older_update_end = -1;
    }
    prev_update = snapshot;
    prev_update_end = end;
  }

  // The version as the caller's previous update left it (when the window's `start` ended): the
  // published one when the node did not change since, else the one kept at its first change
  // after `start` (no change in between: the one kept at the first change after the next end).
  const std::shared_ptr<const T>& PrevUpdate() const {
    if (!window) return prev_update;
    const std::int64_t start = window->start.load(std::memory_order_relaxed);
    if (change_version <= start) return snapshot;
    return older_update_end >= start ? older_update : prev_update;
  }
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
