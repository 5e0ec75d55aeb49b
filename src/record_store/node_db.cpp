#include "record_store/node_db.h"

// The store's members that walk every record type are compiled here once: instantiating them
// for all 26 types in every unit that includes node_db.h would cost each of them dearly.

namespace ostrel {

std::atomic<std::uint64_t> views_gone{0};

namespace {

// Settles what the last call published, then publishes the changed nodes; the lists swap, so
// steady updates allocate nothing.
template <typename List>
void PublishList(List& changed, List& published, std::size_t& count) {
  for (const auto& node : published) node->prev_snapshot = node->snapshot;
  published.clear();
  for (auto& node : changed) {
    node->listed_changed = false;
    node->prev_snapshot = std::move(node->snapshot);
    node->snapshot = node->latest;
  }
  count += changed.size();
  published.swap(changed);
}

template <typename View>
void RunViewChangeCallbacks(View& view) {
  if (view.change_callbacks.empty()) return;
  if (view.changed.empty()) {
    view_detail::EraseInactive(view.change_callbacks);
    return;
  }
  // A callback may change the view (and so `changed`): walk a copy of its nodes.
  std::vector<typename View::NodePtr> changed;
  changed.reserve(view.changed.size());
  for (const auto& entry : view.changed) changed.push_back(entry.second);
  FirstError errors;
  for (const auto& node : changed) errors.Run([&] { view_detail::RunCallbacks(view.change_callbacks, node); });
  errors.Rethrow();
}

// Visits every live entry of a weak registry, dropping entries whose view is gone.
template <typename List, typename F>
void ForEachLive(List& list, F&& f) {
  for (auto it = list.begin(); it != list.end();) {
    bool alive = std::visit(
        [&f](auto& weak) {
          auto view = weak.lock();
          if (!view) return false;
          f(*view);
          return true;
        },
        *it);
    it = alive ? std::next(it) : list.erase(it);
  }
}

// The same over a list of one view type.
template <typename List, typename F>
void ForEachAlive(List& list, F&& f) {
  for (auto it = list.begin(); it != list.end();) {
    if (auto view = it->lock()) {
      f(*view);
      ++it;
    } else {
      it = list.erase(it);
    }
  }
}

// Drops the gone views of every key, and the keys left without views.
template <typename Lists>
void SweepByKey(Lists& lists) {
  for (auto it = lists.begin(); it != lists.end();) {
    it->second.remove_if([](const auto& weak) { return weak.expired(); });
    it = it->second.empty() ? lists.erase(it) : std::next(it);
  }
}

}  // namespace

template <typename... Ts>
template <std::size_t... I>
void BasicNodeDb<Ts...>::Reader::ClearTypedViews(bool sweep, std::index_sequence<I...>) {
  // Live views were emptied through the changed list: here only drop the gone ones (expired(),
  // no weak pointer locked) and empty the merged views. Lists that hold nothing are skipped
  // (most types have none).
  if (sweep) {
    ((std::get<I>(weak_by_type).empty()
          ? void()
          : void(std::get<I>(weak_by_type).remove_if([](const auto& weak) { return weak.expired(); }))),
     ...);
    (SweepByKey(std::get<I>(weak_by_store_key)), ...);
    ++key_lists_epoch_;
  }
  ((std::get<I>(advance_views).empty()
        ? void()
        : ForEachAlive(std::get<I>(advance_views), [](auto& view) { view.changed.clear(); })),
   ...);
}

template <typename... Ts>
void BasicNodeDb<Ts...>::Reader::ClearViewChanges() {
  // Views change only when a record is applied: with none applied since, they are empty.
  if (!views_touched_) return;
  views_touched_ = false;
  // Only views that took a change have one to clear; the list holds them until then.
  for (auto& [body, clear] : changed_views_) clear(body.get());
  changed_views_.clear();
  // Gone views are swept only when a view body went since the last sweep (read before it).
  const std::uint64_t gone = views_gone.load(std::memory_order_acquire);
  const bool sweep = gone != swept_gone_;
  swept_gone_ = gone;
  if (sweep) {
    weak_views.remove_if([](const auto& entry) { return std::visit([](const auto& weak) { return weak.expired(); }, entry); });
  }
  ClearTypedViews(sweep, std::index_sequence_for<Ts...>());
}

template <typename... Ts>
template <std::size_t... I>
void BasicNodeDb<Ts...>::Reader::PublishAll(std::size_t& count, std::index_sequence<I...>) {
  // Only types with changed nodes, or nodes to settle from the last call, have work.
  const std::uint64_t work = changed_types_ | published_types_;
  ((work >> I & 1 ? PublishList(std::get<I>(changed_nodes), std::get<I>(last_published), count) : void()), ...);
}

template <typename... Ts>
std::size_t BasicNodeDb<Ts...>::Reader::PublishChanged() {
  std::size_t count = 0;
  PublishAll(count, std::index_sequence_for<Ts...>());
  published_types_ = changed_types_;
  changed_types_ = 0;
  return count;
}

template <typename... Ts>
void BasicNodeDb<Ts...>::Reader::RunChangeCallbacks() {
  // Nothing applied since the views were cleared: no view has a change to call back for (the
  // inactive callbacks go at the next walk).
  if (!views_touched_) return;
  // A throwing callback stops none of the others: the first exception leaves at the end.
  FirstError errors;
  // Keyed views in key order; they are never removed (the walk stays valid), and one a
  // callback adds has no change yet.
  for (auto it = keyed_views.begin(); it != keyed_views.end(); ++it) {
    const bool has_callbacks = std::visit([](const auto& view) { return !view->change_callbacks.empty(); }, it->second);
    if (has_callbacks) {
      auto holder = it->second;  // keeps the body alive during its callbacks
      std::visit([&errors](auto& view) { errors.Run([&] { RunViewChangeCallbacks(*view); }); }, holder);
    }
  }
  // Views appended by a callback are walked too; their `changed` starts empty.
  ForEachLive(weak_views, [&errors](auto& view) {
    if (!view.change_callbacks.empty()) errors.Run([&] { RunViewChangeCallbacks(view); });
  });
  errors.Rethrow();
}

template <typename... Ts>
BasicNodeDb<Ts...>::~BasicNodeDb() {
  for (Action* list : {head, spare_}) {
    for (Action* a = list; a != nullptr;) {
      Action* next = a->next;
      delete a;
      a = next;
    }
  }
  delete initial_action;
}

template <typename... Ts>
std::size_t BasicNodeDb<Ts...>::ApplyPending(std::size_t index) {
  std::exception_ptr error;
  const std::size_t count = ApplyPending(index, error);
  if (error) std::rethrow_exception(error);
  return count;
}

template <typename... Ts>
std::size_t BasicNodeDb<Ts...>::ApplyPending(std::size_t index, std::exception_ptr& first_error) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::shared_ptr<Reader> reader = ReaderAt(index);
  std::size_t count = 0;
  FirstError errors;
  // The reader's position is re-read after every action, so a nested application (a
  // replacement from inside a view callback) never applies an action twice.
  while (Action* next = NextAfter(reader->last_action)) {
    reader->last_action->pending.fetch_sub(1, std::memory_order_acq_rel);
    // The last reader to reach an action takes its version: nothing reads it after that.
    const bool last = next->pending.load(std::memory_order_acquire) == 1;
    errors.Run([&] {
      std::visit(
          [&](auto& record) {
            using Version = std::decay_t<decltype(record)>;
            reader->ApplyActionContent(next, last ? Version(std::move(record)) : Version(record));
          },
          next->content);
    });
    ++count;
  }
  std::exception_ptr error = errors.Take();
  if (error && !first_error) first_error = std::move(error);
  return count;
}

template <typename... Ts>
std::size_t BasicNodeDb<Ts...>::ReleaseAppliedActions() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::size_t count = 0;
  while (head != nullptr && head->pending.load(std::memory_order_acquire) <= 0) {
    Action* done = head;
    head = done->next;
    if (head == nullptr) tail = nullptr;
    Recycle(done);
    ++count;
  }
  return count;
}

template <typename... Ts>
void BasicNodeDb<Ts...>::Recycle(Action* action) {
  action->content = Content();
  if (spare_count_ >= kMaxSpareActions) {
    delete action;
    return;
  }
  action->key.clear();
  action->pending.store(0, std::memory_order_relaxed);
  action->next = spare_;
  spare_ = action;
  ++spare_count_;
}

template class BasicNodeDb<ZV_RECORD_TYPES>;

static_assert(std::is_base_of<NodeDbOf<RecordTypes>::type, NodeDb>::value, "NodeDb is the store over every type");

}  // namespace ostrel
