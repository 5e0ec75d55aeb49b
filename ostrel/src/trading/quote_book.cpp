#include "quote_book.h"

#include <mutex>
#include <variant>

namespace ostrel {
namespace trading {

void QuoteBook::BeginUpdate() {
  // A few entries' nodes are kept for the next cycle's versions (most cycles quote the same few).
  while (!fresh_.empty() && spare_.size() < kSpareEntries) {
    auto node = fresh_.extract(fresh_.begin());
    node.mapped().reset();
    spare_.push_back(std::move(node));
  }
  fresh_.clear();
  scanned_ = nullptr;
  applied_at_scan_ = nullptr;
}

void QuoteBook::Refresh() {
  std::lock_guard<std::recursive_mutex> lock(db_.mutex());
  auto& reader = *db_.readers[0];
  // Nodes a replacement changed between cycles (applied, not yet published).
  for (const auto& node : reader.GetChangedNodes<md::Instrument>()) {
    if (node->latest) changed_.insert(node->latest->symbol);
  }
  // Reader 0 applied actions since the last scan (a replacement mid-cycle): their versions are
  // in its nodes now, and an applied action may have handed its version over. Start over.
  if (scanned_ != nullptr && reader.last_action != applied_at_scan_) BeginUpdate();
  applied_at_scan_ = reader.last_action;
  // Actions appended in this cycle and not yet applied by reader 0.
  const NodeDb::Action* a = reader.last_action == db_.initial_action ? db_.head : reader.last_action->next;
  if (scanned_ != nullptr) {
    // Only what was appended after the last scan; the scanned action is still pending.
    a = scanned_->next;
  }
  for (; a != nullptr; a = a->next) {
    scanned_ = a;
    const auto* record = std::get_if<std::shared_ptr<const md::Instrument>>(&a->content);
    if (!record) continue;
    // An empty record: the contract was deleted.
    auto at = fresh_.lower_bound(a->key);
    if (at != fresh_.end() && at->first == a->key) {
      at->second = *record;
    } else if (!spare_.empty()) {
      auto node = std::move(spare_.back());
      spare_.pop_back();
      node.key() = a->key;
      node.mapped() = *record;
      fresh_.insert(at, std::move(node));
    } else {
      fresh_.emplace_hint(at, a->key, *record);
    }
    changed_.insert(a->key);
  }
}

const std::vector<std::string>& QuoteBook::TakeChanged() {
  taken_.swap(changed_);
  changed_.clear();
  return taken_.items();
}

std::shared_ptr<const md::Instrument> QuoteBook::Find(const std::string& symbol) const {
  if (!fresh_.empty()) {
    auto f = fresh_.find(symbol);
    if (f != fresh_.end()) return f->second;
  }
  std::lock_guard<std::recursive_mutex> lock(db_.mutex());
  auto node = StoredNode(symbol);
  return node ? node->latest : nullptr;
}

std::shared_ptr<ContentNode<md::Instrument>> QuoteBook::StoredNode(const std::string& symbol) const {
  std::lock_guard<std::recursive_mutex> lock(db_.mutex());
  if (last_node_ && last_node_->latest && last_key_ == symbol) return last_node_;
  auto& nodes = db_.NodeMap<md::Instrument>();
  auto it = nodes.find(symbol);
  if (it == nodes.end() || !it->second || !it->second->latest) return nullptr;
  last_key_ = symbol;
  last_node_ = it->second;
  return last_node_;
}

}  // namespace trading
}  // namespace ostrel
