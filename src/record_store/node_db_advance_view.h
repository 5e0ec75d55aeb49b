#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "record_store/content_node.h"
#include "record_store/merge.h"
#include "record_store/record_types.h"

namespace ostrel {

namespace merge_detail {

// How one member record is folded into its group's accumulated record.
template <typename T>
struct MergeRule {
  // Types without a rule publish the accumulator unchanged.
  static void Apply(T*, const T*) {}
};
template <>
struct MergeRule<future::Order> {
  static void Apply(future::Order* t, const future::Order* s) { NodeDbMerger<future::Order>::Merge(t, s); }
};
template <>
struct MergeRule<future::Position> {
  static void Apply(future::Position* t, const future::Position* s) {
    NodeDbMerger<future::Position>::Merge(t, s);
  }
};
template <>
struct MergeRule<future::Account> {
  static void Apply(future::Account* t, const future::Account* s) { NodeDbMerger<future::Account>::Merge(t, s); }
};

}  // namespace merge_detail

// A merged view: groups the records of type T by `key_fn` and keeps, per group, one record
// combining all members. Registered by the core in a reader's advance views.
template <typename T>
class NodeDbAdvanceView {
 public:
  using Node = ContentNode<T>;
  using NodePtr = std::shared_ptr<Node>;
  using Filter = std::function<bool(std::shared_ptr<const T>)>;
  using KeyFn = std::function<std::string(std::shared_ptr<const T>)>;

  Filter filter;  // empty: every record
  KeyFn key_fn;   // empty: the record's own key (every record its own group)
  KeyMap<std::set<NodePtr>> members;
  KeyMap<NodePtr> merged;
  KeyMap<NodePtr> changed;  // groups whose merged record changed

  NodeDbAdvanceView() = default;
  NodeDbAdvanceView(Filter f, KeyFn k) : filter(std::move(f)), key_fn(std::move(k)) {}

  void Update(NodePtr node) {
    const std::shared_ptr<const T> latest = node->latest;
    const std::shared_ptr<const T> prev = node->prev;
    if (latest) {
      const std::string record_key = latest->GetKey();
      const std::string group = GroupKey(latest, record_key);
      if (prev && key_fn) {
        const std::string prev_record_key = prev->GetKey();
        const std::string prev_group = GroupKey(prev, prev_record_key);
        if (prev_group != group) LeaveGroup(node, prev_group, prev_record_key);
      }
      if (filter && !filter(latest)) {
        LeaveGroup(node, group, record_key);
        return;
      }
      members[group].insert(node);
      if (group == record_key) {
        merged[group] = node;
      } else {
        Rebuild(group);
      }
      changed[group] = merged[group];
      return;
    }
    if (!prev) return;
    const std::string record_key = prev->GetKey();
    const std::string group = GroupKey(prev, record_key);
    auto m = members.find(group);
    if (m == members.end() || m->second.erase(node) == 0) return;
    if (group == record_key) {
      merged.erase(group);
    } else {
      Rebuild(group);
      changed[group] = merged[group];
    }
  }

  // Folds `record` into its group's merged record; returns the group's node.
  NodePtr MergeContent(std::shared_ptr<const T> record) {
    const std::string group = key_fn(record);  // std::bad_function_call without a key function
    auto it = merged.find(group);
    std::shared_ptr<T> acc;
    NodePtr node;
    if (it != merged.end() && it->second) {
      node = it->second;
      acc = node->latest ? std::make_shared<T>(*node->latest) : std::make_shared<T>();
    } else {
      node = std::make_shared<Node>();
      merged[group] = node;
      acc = std::make_shared<T>();
    }
    merge_detail::MergeRule<T>::Apply(acc.get(), record.get());
    node->latest = std::move(acc);
    return node;
  }

  // Starts a group's merged record afresh (a default-constructed record).
  void ResetContent(const std::string& group) {
    auto it = merged.find(group);
    if (it == merged.end() || !it->second) return;
    it->second->latest = std::make_shared<const T>();
  }

 private:
  std::string GroupKey(const std::shared_ptr<const T>& record, const std::string& record_key) const {
    return key_fn ? key_fn(record) : record_key;
  }

  // Removes `node` from `group`, when it is a member, and reports the group as changed.
  void LeaveGroup(const NodePtr& node, const std::string& group, const std::string& record_key) {
    auto m = members.find(group);
    if (m == members.end() || m->second.erase(node) == 0) return;
    auto g = merged.find(group);
    if (g != merged.end()) changed[group] = g->second;
    if (group == record_key) {
      merged.erase(group);
    } else {
      Rebuild(group);
      changed[group] = merged[group];
    }
  }

  void Rebuild(const std::string& group) {
    ResetContent(group);
    NodePtr node;
    auto m = members.find(group);
    if (m != members.end()) {
      for (const auto& member : m->second) {
        if (member->latest) node = MergeContent(member->latest);
      }
    }
    if (!node) {
      // No member left: the group keeps its node with the freshly reset record.
      auto& slot = merged[group];
      if (!slot) {
        slot = std::make_shared<Node>();
        slot->latest = std::make_shared<const T>();
      }
      node = slot;
    }
    node->UpdatePrev(node->latest);
  }
};

}  // namespace ostrel
