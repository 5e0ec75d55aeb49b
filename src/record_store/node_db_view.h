#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "record_store/content_node.h"

namespace ostrel {

// Integer key of a keyed (shared) live view.
using ZvApiViewKey = int;

// Thrown when a keyed view is requested under a key that holds a view of another record type.
// (libstdc++ cannot construct std::bad_variant_access with a message.)
class ViewTypeMismatch : public std::bad_variant_access {
 public:
  const char* what() const noexcept override { return "Unexpected index"; }
};

// Keeps the first exception of a walk that must reach its end whatever its steps throw.
class FirstError {
 public:
  // Runs `step`; an exception it throws is kept when it is the first.
  template <typename F>
  void Run(F&& step) {
    try {
      step();
    } catch (...) {
      Note(std::current_exception());
    }
  }
  void Note(std::exception_ptr error) {
    if (!error_) error_ = std::move(error);
  }
  // Hands over the kept exception (null when none).
  std::exception_ptr Take() {
    std::exception_ptr error = std::move(error_);
    error_ = nullptr;
    return error;
  }
  // Throws the kept exception, if any (the walk is over).
  void Rethrow() {
    if (std::exception_ptr error = Take()) std::rethrow_exception(error);
  }

 private:
  std::exception_ptr error_;
};

// Counts view bodies gone, process-wide: a reader sweeps its weak lists only after one went.
// Defined once, in node_db.cpp (libostrel.so).
extern std::atomic<std::uint64_t> views_gone;

namespace view_detail {

// Runs every active callback of `callbacks` in name order with `node`, erasing inactive ones.
// Callbacks may add, replace or deactivate entries (or update the view again) while they run:
// the walk continues after the name it just called, and holds the function while it runs. A
// callback that throws does not stop the others: the first exception is rethrown at the end.
template <typename NodePtr, typename CallbackMap>
void RunCallbacks(CallbackMap& callbacks, const NodePtr& node) {
  FirstError errors;
  for (auto it = callbacks.begin(); it != callbacks.end();) {
    if (!it->second.first) {
      it = callbacks.erase(it);
      continue;
    }
    const std::string name = it->first;
    const auto fn = it->second.second;  // shared: the callback may replace its own entry
    if (fn && *fn) errors.Run([&] { (*fn)(node); });
    it = callbacks.upper_bound(name);
  }
  errors.Rethrow();
}

template <typename CallbackMap>
void EraseInactive(CallbackMap& callbacks) {
  for (auto it = callbacks.begin(); it != callbacks.end();) {
    it = it->second.first ? std::next(it) : callbacks.erase(it);
  }
}

}  // namespace view_detail

// Body of a live view: the records of type T that pass `filter`, keyed by `key_fn` (or the
// store key), kept up to date by the reader that notifies it.
template <typename T>
class NodeDbViewImpl {
 public:
  using Node = ContentNode<T>;
  using NodePtr = std::shared_ptr<Node>;
  using NodeMap = NodeMapOf<T>;
  using Filter = std::function<bool(const std::shared_ptr<const T>&)>;
  using KeyFn = std::function<std::string(const std::shared_ptr<const T>&)>;
  using Callback = std::function<void(NodePtr)>;
  using CallbackMap = std::map<std::string, std::pair<bool, std::shared_ptr<const Callback>>>;

  Filter filter;         // empty: every record
  KeyFn key_fn;          // empty: the store key
  NodeMap records;       // records passing the filter, by view key
  NodeMap changed;       // records that changed since the core last cleared it
  NodeMap reserved_map;  // the core's own
  CallbackMap update_callbacks;  // run by Update for every counted change
  CallbackMap change_callbacks;  // run by the core after each update of the store
  bool keeps_records = true;     // false: only `changed` is kept (see TrackChangesOnly)
  bool listed_as_changed = false;  // in its reader's list of views to clear
  std::int64_t changed_version = 0;  // change_version of the last change it counted; 0: none

  NodeDbViewImpl() = default;
  NodeDbViewImpl(Filter f, KeyFn k) : filter(std::move(f)), key_fn(std::move(k)) {}
  NodeDbViewImpl(const NodeDbViewImpl&) = delete;
  NodeDbViewImpl& operator=(const NodeDbViewImpl&) = delete;
  ~NodeDbViewImpl() { views_gone.fetch_add(1, std::memory_order_release); }

  // Fills the view from a reader's node map; marks nothing changed and runs no callback, but
  // takes the newest change_version of its records (a change made before the view counts).
  void Init(const NodeMap& nodes) {
    Reset();
    for (const auto& entry : nodes) Take(entry.first, entry.second);
  }

  // As Init, from the node stored under `store_key` alone.
  void Init(const NodeMap& nodes, const std::string& store_key) {
    Reset();
    auto it = nodes.find(store_key);
    if (it != nodes.end()) Take(it->first, it->second);
  }

  // Brings the view up to date after `node` changed; the view is up to date even when an
  // update callback throws (the first exception is rethrown after every callback ran).
  // `own_key`: the record's store key when it is known to be its GetKey().
  void Update(const NodePtr& node, const std::string* own_key = nullptr) {
    const std::shared_ptr<const T>& latest = node->latest;
    if (!latest) {
      const std::shared_ptr<const T>& prev = node->prev;
      if (!prev) return;
      const std::string key = KeyOf(prev);
      EraseOwn(records, key, node);
      EraseOwn(changed, key, node);
      return;
    }
    const bool store_key = own_key && !key_fn;
    const std::string made = store_key ? std::string() : KeyOf(latest);
    const std::string& key = store_key ? *own_key : made;
    if (!filter || filter(latest)) {
      if (keeps_records) {
        auto at = records.lower_bound(key);
        if (at != records.end() && at->first == key) {
          if (at->second != node) at->second = node;  // a key keeps its node: no count to touch
        } else {
          records.emplace_hint(at, key, node);
        }
      }
    } else {
      // A record leaving the view is a change only when its published version was in it.
      // Another record under the same view key (another account's order "1") stays.
      if (keeps_records) EraseOwn(records, key, node);
      const std::shared_ptr<const T>& snapshot = node->snapshot;
      if (!snapshot || !filter(snapshot)) return;
    }
    MarkChanged(key, node);
    if (!update_callbacks.empty()) view_detail::RunCallbacks(update_callbacks, node);
  }

  // Empties `changed` (start of an update), keeping its entries for reuse.
  void ClearChanged() {
    listed_as_changed = false;
    while (!changed.empty() && spare_changed_.size() < kMaxSpareEntries) {
      spare_changed_.push_back(changed.extract(changed.begin()));
      spare_changed_.back().mapped() = nullptr;
    }
    changed.clear();
  }

 private:
  static constexpr std::size_t kMaxSpareEntries = 4096;

  void MarkChanged(const std::string& key, const NodePtr& node) {
    changed_version = node->change_version;
    auto at = changed.lower_bound(key);
    if (at != changed.end() && at->first == key) {
      if (at->second != node) at->second = node;
    } else if (spare_changed_.empty()) {
      changed.emplace_hint(at, key, node);
    } else {
      auto entry = std::move(spare_changed_.back());
      spare_changed_.pop_back();
      entry.key() = key;
      entry.mapped() = node;
      changed.insert(at, std::move(entry));
    }
  }

  std::vector<typename NodeMap::node_type> spare_changed_;  // emptied entries of `changed`

  // Erases the entry `key` of `map` when it holds `node`.
  static void EraseOwn(NodeMap& map, const std::string& key, const NodePtr& node) {
    auto at = map.find(key);
    if (at != map.end() && at->second == node) map.erase(at);
  }

  void Reset() {
    records.clear();
    changed.clear();
    update_callbacks.clear();
    change_callbacks.clear();
    changed_version = 0;
  }

  void Take(const std::string& store_key, const NodePtr& node) {
    const auto& latest = node->latest;
    if (!latest) return;
    std::string key = key_fn ? key_fn(latest) : store_key;
    if (filter && !filter(latest)) return;
    records[std::move(key)] = node;
    if (node->change_version > changed_version) changed_version = node->change_version;
  }

  std::string KeyOf(const std::shared_ptr<const T>& record) const {
    return key_fn ? key_fn(record) : record->GetKey();
  }
};

// A caller's handle on a view body. Callbacks registered through a handle are deactivated by
// name when the handle dies.
template <typename T>
class NodeDbView {
 public:
  using Impl = NodeDbViewImpl<T>;
  using Callback = typename Impl::Callback;

  std::shared_ptr<Impl> impl;
  std::set<std::string> update_callback_names;
  std::set<std::string> change_callback_names;

  explicit NodeDbView(std::shared_ptr<Impl> body) : impl(std::move(body)) {}
  NodeDbView(const NodeDbView&) = delete;
  NodeDbView& operator=(const NodeDbView&) = delete;

  virtual ~NodeDbView() {
    if (!impl) return;
    for (const auto& name : update_callback_names) {
      auto it = impl->update_callbacks.find(name);
      if (it != impl->update_callbacks.end()) it->second.first = false;
    }
    for (const auto& name : change_callback_names) {
      auto it = impl->change_callbacks.find(name);
      if (it != impl->change_callbacks.end()) it->second.first = false;
    }
  }

  // Registers (or replaces, and activates) the change callback `name`.
  void AddChangeCallback(const std::string& name, Callback callback) {
    impl->change_callbacks[name] = {true, std::make_shared<const Callback>(std::move(callback))};
    change_callback_names.insert(name);
  }

  // Registers (or replaces, and activates) the update callback `name`.
  void AddUpdateCallback(const std::string& name, Callback callback) {
    impl->update_callbacks[name] = {true, std::make_shared<const Callback>(std::move(callback))};
    update_callback_names.insert(name);
  }

  // The view keeps no records from now on, only what changed in each update (and runs its
  // callbacks): for a view that is read through changed() alone.
  void TrackChangesOnly() {
    impl->keeps_records = false;
    impl->records.clear();
  }

  // Of the changes its records got before it was made, counts none after `version` (those of
  // the call that made it).
  void CountChangesUntil(std::int64_t version) {
    if (impl->changed_version > version) impl->changed_version = version;
  }

  const typename Impl::NodeMap& records() const { return impl->records; }
  const typename Impl::NodeMap& changed() const { return impl->changed; }
  // The update version of the last change the view counted (0: none).
  std::int64_t changed_version() const { return impl->changed_version; }
};

}  // namespace ostrel
