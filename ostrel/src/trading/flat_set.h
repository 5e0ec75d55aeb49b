#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace ostrel {
namespace trading {

// An ordered set of the few keys a cycle marks, on a vector: clearing keeps its buffer for
// the next cycle. Inserting while walking it is not allowed.
template <typename T>
class FlatSet {
 public:
  using const_iterator = typename std::vector<T>::const_iterator;

  void insert(const T& value) {
    // Keys mostly come one at a time, or in order: the end is the likely place.
    if (items_.empty() || items_.back() < value) {
      items_.push_back(value);
      return;
    }
    auto at = std::lower_bound(items_.begin(), items_.end(), value);
    if (value < *at) items_.insert(at, value);
  }
  void erase(const T& value) {
    auto at = std::lower_bound(items_.begin(), items_.end(), value);
    if (at != items_.end() && !(value < *at)) items_.erase(at);
  }
  void clear() { items_.clear(); }
  void swap(FlatSet& other) { items_.swap(other.items_); }

  bool empty() const { return items_.empty(); }
  std::size_t size() const { return items_.size(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  const std::vector<T>& items() const { return items_; }

 private:
  std::vector<T> items_;
};

}  // namespace trading
}  // namespace ostrel
