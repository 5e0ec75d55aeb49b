#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "flat_set.h"
#include "record_store/md_records.h"
#include "record_store/node_db.h"

namespace ostrel {
namespace trading {

// The venue's view of the market's md::Instrument records. The market appends its quotes in
// the same cycle as the venue works, before reader 0 applies them, so the newest version of a
// contract is the last one appended (not yet applied), else the one a replacement set between
// cycles, else the store's latest.
class QuoteBook {
 public:
  explicit QuoteBook(NodeDb& db) : db_(db) {}

  // Start of an update: versions seen in the last cycle are in the store by now. Also the
  // way to start over outside a cycle (the actions scanned last may be released).
  void BeginUpdate();
  // Takes in the versions appended or replaced since the last call (or BeginUpdate); their
  // symbols are added to the ones TakeChanged hands out.
  void Refresh();
  // The symbols changed since the last call, in order, each once; valid until the next call.
  const std::vector<std::string>& TakeChanged();

  // Newest version of `symbol`, or null when the store has none.
  std::shared_ptr<const md::Instrument> Find(const std::string& symbol) const;
  // Reader 0's node of `symbol` while it holds a record, else null.
  std::shared_ptr<ContentNode<md::Instrument>> StoredNode(const std::string& symbol) const;

 private:
  static constexpr std::size_t kSpareEntries = 64;

  NodeDb& db_;
  const NodeDb::Action* scanned_ = nullptr;  // last pending action already taken in
  const NodeDb::Action* applied_at_scan_ = nullptr;  // reader 0's last applied action then
  using FreshMap = std::map<std::string, std::shared_ptr<const md::Instrument>>;
  FreshMap fresh_;  // not yet in the store's maps
  std::vector<FreshMap::node_type> spare_;  // emptied entries of fresh_, kept for reuse
  FlatSet<std::string> changed_;
  FlatSet<std::string> taken_;  // handed out by TakeChanged
  // The node StoredNode found last: while it holds a record it is still the map's node of its key.
  mutable std::string last_key_;
  mutable std::shared_ptr<ContentNode<md::Instrument>> last_node_;
};

}  // namespace trading
}  // namespace ostrel
