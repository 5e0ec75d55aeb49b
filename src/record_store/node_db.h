#pragma once

#include <cassert>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "record_store/content_node.h"
#include "record_store/node_db_advance_view.h"
#include "record_store/node_db_view.h"
#include "record_store/record_types.h"

namespace ostrel {

// The record store: an append-only list of actions (one change of one record each) that every
// reader applies, in order, to its own maps from key to content node.
//
// Writer API (the core, on the thread that runs its cycles):
//   Append(record) / Append(key, record) / AppendDelete<T>(key)
//                        link one action at the tail; nothing is applied yet. `record` is the
//                        record's new latest version (never changed afterwards).
//   ApplyPending(i)      reader i applies every action it has not applied, in list order,
//                        notifying its live and merged views; returns the number applied.
//   readers[0]->ClearViewChanges()   start of an update: empty every view's `changed`.
//   readers[0]->PublishChanged()     end of an update: for every node in the reader's
//                        changed sets (also nodes ReplaceRecord touched between cycles)
//                        prev_snapshot = snapshot, snapshot = latest; nodes published by the
//                        previous call and untouched since get prev_snapshot = snapshot; then
//                        the sets are cleared.
//   readers[0]->RunChangeCallbacks() run the views' active change callbacks for their
//                        changed records; erase inactive ones.
//   ReleaseAppliedActions()          free the actions every reader has moved past (their
//                        record versions are released with them).
//   readers[0]->SetChangeVersion(v)  the update version the changes applied from now on carry
//                        (the update that publishes them).
//   readers[0]->EndUpdate(v)         the caller's update ends (its wait_update returns) with
//                        update v: until the next call, a node or view whose change_version is
//                        above update_start() changed in it (or since), and a node's
//                        PrevUpdate() is its version from when the update before ended. Two
//                        stores of numbers, no walk; any thread that ends the caller's updates.
// The module replaces records between cycles with ReplaceRecord (it first lets reader 0
// apply anything still pending, so list order is kept).
// Locking: Append, ApplyPending, ReplaceRecord, ReleaseAppliedActions and NodeDb::CreateView
// take `mutex()` (recursive) themselves; the reader's steps do not. The core holds `mutex()`
// for a whole cycle, from ClearViewChanges through the appends, ApplyPending and PublishChanged
// to RunChangeCallbacks, so view updates and change callbacks run under it: they must never
// take a lock that a thread waiting for `mutex()` may hold (above all the interpreter lock;
// what needs Python waits until the cycle is over). Another thread that reads the maps or views
// (the GUI) takes `mutex()` too, never while waiting: after its own lock, before the
// subscription registry's.
template <typename... Ts>
class BasicNodeDb {
 public:
  using Content = std::variant<std::shared_ptr<const Ts>...>;

  struct Action {
    std::string key;
    Content content;                // the record's new version; empty pointer = deletion
    bool own_key = false;           // key is the record's own GetKey()
    std::atomic<int> pending{0};    // readers that have not moved past this action
    Action* next = nullptr;
  };

  class Reader {
   public:
    template <typename T>
    using NodeMap = NodeMapOf<T>;
    // Nodes changed since the last PublishChanged, each once, in the order they changed.
    template <typename T>
    using ChangedSet = std::vector<std::shared_ptr<ContentNode<T>>>;

    template <typename T>
    using KeyedList = std::map<int, std::shared_ptr<NodeDbViewImpl<T>>>;
    // An unkeyed view, held weakly, and its place among the views the reader made.
    template <typename T>
    struct WeakEntry {
      std::uint64_t order;
      std::weak_ptr<NodeDbViewImpl<T>> view;
      bool expired() const { return view.expired(); }
    };
    template <typename T>
    using WeakList = std::list<WeakEntry<T>>;
    template <typename T>
    using WeakListsByKey = KeyMap<WeakList<T>>;
    // The list of views of the key of the node last applied (null: none).
    template <typename T>
    struct KeyListMemo {
      const ContentNode<T>* node = nullptr;
      WeakList<T>* list = nullptr;
      std::uint64_t epoch = 0;
    };
    template <typename T>
    using AdvanceList = std::list<std::weak_ptr<NodeDbAdvanceView<T>>>;

    Action* last_action = nullptr;
    std::tuple<NodeMap<Ts>...> node_maps;
    std::tuple<ChangedSet<Ts>...> changed_nodes;
    // Every keyed view by key, and every unkeyed view in creation order: the order in which
    // RunChangeCallbacks walks them.
    std::map<int, std::variant<std::shared_ptr<NodeDbViewImpl<Ts>>...>> keyed_views;
    std::list<std::variant<std::weak_ptr<NodeDbViewImpl<Ts>>...>> weak_views;
    // The same views again by record type, so applying a record walks only the views of its
    // own type: the unkeyed views that follow one store key (CreateViewOfKey) by that key, the
    // other unkeyed ones in one list. A record is offered to the views of no key and to those
    // of its own key, in the order they were made. Gone views are dropped when met and by
    // ClearViewChanges.
    std::tuple<KeyedList<Ts>...> keyed_by_type;
    std::tuple<WeakList<Ts>...> weak_by_type;
    std::tuple<WeakListsByKey<Ts>...> weak_by_store_key;
    std::tuple<AdvanceList<Ts>...> advance_views;
    // Nodes published by the last PublishChanged, settled (prev_snapshot = snapshot) by the next.
    std::tuple<ChangedSet<Ts>...> last_published;

    template <typename T>
    NodeMap<T>& GetNodeMap() {
      return std::get<NodeMap<T>>(node_maps);
    }
    template <typename T>
    ChangedSet<T>& GetChangedNodes() {
      return std::get<ChangedSet<T>>(changed_nodes);
    }

    // Whether a changed set holds a node (PublishChanged has work).
    bool HasChangedNodes() const { return changed_types_ != 0; }

    // Adds `node` to the changed list of T unless it is there already, and stamps it with the
    // current change version (its first change since the caller's last update ended keeps the
    // version it had then).
    template <typename T>
    void MarkChanged(const std::shared_ptr<ContentNode<T>>& node) {
      const std::int64_t end = window_->end.load(std::memory_order_relaxed);
      if (node->change_version <= end) {
        node->KeepUpdateVersion(window_->start.load(std::memory_order_relaxed), end);
      }
      node->change_version = change_version_;
      changed_types_ |= TypeBit<T>();
      if (node->listed_changed) return;
      node->listed_changed = true;
      GetChangedNodes<T>().push_back(node);
    }

    template <typename T>
    KeyedList<T>& KeyedViewsOf() {
      return std::get<KeyedList<T>>(keyed_by_type);
    }
    template <typename T>
    WeakList<T>& WeakViewsOf() {
      return std::get<WeakList<T>>(weak_by_type);
    }
    template <typename T>
    WeakListsByKey<T>& WeakViewsByKeyOf() {
      return std::get<WeakListsByKey<T>>(weak_by_store_key);
    }
    template <typename T>
    AdvanceList<T>& AdvanceViewsOf() {
      return std::get<AdvanceList<T>>(advance_views);
    }

    // Applies one action whose content is `record` (empty: deletion); returns the node. Every
    // view of T learns of the record even when one of them (a callback) throws: the node is
    // settled, then the first exception is rethrown.
    template <typename T>
    std::shared_ptr<ContentNode<T>> ApplyActionContent(Action* action, std::shared_ptr<const T> record) {
      last_action = action;
      views_touched_ = true;
      auto& nodes = GetNodeMap<T>();
      auto it = nodes.lower_bound(action->key);
      if (it == nodes.end() || it->first != action->key) {
        auto made = std::make_shared<ContentNode<T>>();
        made->window = window_;
        it = nodes.emplace_hint(it, action->key, std::move(made));
      }
      std::shared_ptr<ContentNode<T>> node = it->second;
      MarkChanged(node);
      const bool deleted = !record;
      node->latest = record;
      if (deleted) nodes.erase(it);
      FirstError errors;
      const std::string* own_key = action->own_key ? &action->key : nullptr;
      NotifyUnkeyedViews<T>(action->key, node, errors, own_key);
      NotifyKeyedViews<T>(node, errors, own_key);
      NotifyWeakList(AdvanceViewsOf<T>(), node, errors);
      node->prev = std::move(record);
      // Out of the store, the node's memory may come back as another key's node.
      if (deleted) ++key_lists_epoch_;
      errors.Rethrow();
      return node;
    }

    // The keyed view `key` of T, made (from `filter` and `key_fn`) on the first request; a
    // later request gets a new handle on the same body. Throws ViewTypeMismatch when `key`
    // holds a view of another record type.
    template <typename K, typename T>
    std::shared_ptr<NodeDbView<T>> CreateView(K key, typename NodeDbViewImpl<T>::Filter filter,
                                              typename NodeDbViewImpl<T>::KeyFn key_fn) {
      const int k = static_cast<int>(key);
      auto it = keyed_views.find(k);
      std::shared_ptr<NodeDbViewImpl<T>> body;
      if (it != keyed_views.end()) {
        auto* held = std::get_if<std::shared_ptr<NodeDbViewImpl<T>>>(&it->second);
        if (!held) throw ViewTypeMismatch();
        body = *held;
      } else {
        body = std::make_shared<NodeDbViewImpl<T>>(std::move(filter), std::move(key_fn));
        body->Init(GetNodeMap<T>());
        keyed_views.emplace(k, body);
        KeyedViewsOf<T>().emplace(k, body);
      }
      return std::make_shared<NodeDbView<T>>(std::move(body));
    }

    // A new unkeyed view; it follows the store while a handle (or other owner) keeps it.
    template <typename T>
    std::shared_ptr<NodeDbView<T>> CreateView(typename NodeDbViewImpl<T>::Filter filter,
                                              typename NodeDbViewImpl<T>::KeyFn key_fn) {
      auto body = std::make_shared<NodeDbViewImpl<T>>(std::move(filter), std::move(key_fn));
      body->Init(GetNodeMap<T>());
      weak_views.emplace_back(std::weak_ptr<NodeDbViewImpl<T>>(body));
      WeakViewsOf<T>().push_back({++views_made_, body});
      return std::make_shared<NodeDbView<T>>(std::move(body));
    }

    // A new unkeyed view of the record stored under `store_key` alone (those that pass `filter`),
    // as a view whose filter refuses every other key would be, but offered no other record.
    template <typename T>
    std::shared_ptr<NodeDbView<T>> CreateViewOfKey(const std::string& store_key,
                                                   typename NodeDbViewImpl<T>::Filter filter,
                                                   typename NodeDbViewImpl<T>::KeyFn key_fn) {
      auto body = std::make_shared<NodeDbViewImpl<T>>(std::move(filter), std::move(key_fn));
      body->Init(GetNodeMap<T>(), store_key);
      weak_views.emplace_back(std::weak_ptr<NodeDbViewImpl<T>>(body));
      WeakViewsByKeyOf<T>()[store_key].push_back({++views_made_, body});
      ++key_lists_epoch_;
      return std::make_shared<NodeDbView<T>>(std::move(body));
    }

    // Registers a merged view (the core's); the reader does not keep it alive.
    template <typename T>
    void AddAdvanceView(const std::shared_ptr<NodeDbAdvanceView<T>>& view) {
      AdvanceViewsOf<T>().emplace_back(view);
    }

    // Empties `changed` of every live and merged view (start of an update).
    void ClearViewChanges();

    // Publishes the update: for every changed node prev_snapshot = snapshot and snapshot =
    // latest; a node published by the previous call and untouched since ends with
    // prev_snapshot == snapshot. Clears the changed sets; returns the number published.
    std::size_t PublishChanged();

    // The update version that changes applied from now on carry.
    void SetChangeVersion(std::int64_t version) { change_version_ = version; }

    // Ends the caller's update at update `last_version`: the window of is_changing moves on to
    // the changes made since the update before ended.
    void EndUpdate(std::int64_t last_version) {
      window_->start.store(window_->end.load(std::memory_order_relaxed), std::memory_order_relaxed);
      window_->end.store(last_version, std::memory_order_relaxed);
    }

    // The last update version before the caller's last ended update began.
    std::int64_t update_start() const { return window_->start.load(std::memory_order_relaxed); }

    // Runs the active change callbacks of every live view for each record in its `changed`
    // (in key order, callbacks in name order) and erases inactive callbacks. Callbacks may
    // create views, register callbacks and replace records while this runs.
    void RunChangeCallbacks();


   private:
    static_assert(sizeof...(Ts) <= 64, "one bit per record type");
    template <typename T>
    static constexpr std::uint64_t TypeBit() {
      return std::uint64_t{1} << TypeIndexOf<T, TypeList<Ts...>>::value;
    }
    // Record types whose changed set holds nodes, and those PublishChanged published last.
    std::uint64_t changed_types_ = 0;
    std::uint64_t published_types_ = 0;
    // A record was applied since the views' changes were last cleared (else they are empty).
    bool views_touched_ = true;
    // The version changes carry now, and the caller's updates (shared with the nodes).
    std::int64_t change_version_ = 1;
    const std::shared_ptr<UpdateWindow> window_ = std::make_shared<UpdateWindow>();
    // views_gone as of the last sweep of the weak lists.
    std::uint64_t swept_gone_ = 0;
    // Unkeyed views made so far: the order of the last one.
    std::uint64_t views_made_ = 0;
    // Moves on whenever a list of views of a key may have come or gone, or a node left the
    // store: the memos of older epochs are stale.
    std::uint64_t key_lists_epoch_ = 1;
    std::tuple<KeyListMemo<Ts>...> key_list_memos;
    // Live views whose `changed` filled since ClearViewChanges last ran; it empties only these.
    std::vector<std::pair<std::shared_ptr<void>, void (*)(void*)>> changed_views_;

    template <typename T>
    void ListChanged(const std::shared_ptr<NodeDbViewImpl<T>>& view) {
      if (view->listed_as_changed || view->changed.empty()) return;
      view->listed_as_changed = true;
      changed_views_.emplace_back(view, [](void* body) { static_cast<NodeDbViewImpl<T>*>(body)->ClearChanged(); });
    }
    template <std::size_t... I>
    void PublishAll(std::size_t& count, std::index_sequence<I...>);
    template <std::size_t... I>
    void ClearTypedViews(bool sweep, std::index_sequence<I...>);

    // Updates the merged views held weakly in `views`, dropping gone ones; keeps the first error.
    template <typename List, typename T>
    void NotifyWeakList(List& views, const std::shared_ptr<ContentNode<T>>& node, FirstError& errors) {
      for (auto it = views.begin(); it != views.end();) {
        if (auto view = it->lock()) {
          errors.Run([&] { view->Update(node); });
          ++it;
        } else {
          it = views.erase(it);
        }
      }
    }

    // Updates the unkeyed views of T that the record under `key` concerns (those of no key and
    // those of `key`) in the order they were made, dropping gone ones; keeps the first error.
    // Views a callback makes meanwhile are reached too, as at the end of one list.
    template <typename T>
    void NotifyUnkeyedViews(const std::string& key, const std::shared_ptr<ContentNode<T>>& node, FirstError& errors,
                            const std::string* own_key) {
      using List = WeakList<T>;
      List& all = WeakViewsOf<T>();
      auto& by_key = WeakViewsByKeyOf<T>();
      auto a = all.begin();
      if (by_key.empty()) {
        // No view of a key: one list, walked alone until a callback makes a view of a key.
        const std::uint64_t made = views_made_;
        while (a != all.end()) {
          OfferAndStep(all, a, node, errors, own_key);
          if (made != views_made_ && !by_key.empty()) break;
        }
        if (by_key.empty()) return;
      }
      NotifyUnkeyedViewsFrom<T>(a, key, node, errors, own_key);
    }

    // NotifyUnkeyedViews with views of a key, from `a` on in the list of no key.
    template <typename T>
    void NotifyUnkeyedViewsFrom(typename WeakList<T>::iterator a, const std::string& key,
                                const std::shared_ptr<ContentNode<T>>& node, FirstError& errors,
                                const std::string* own_key) {
      using List = WeakList<T>;
      List& all = WeakViewsOf<T>();
      auto& by_key = WeakViewsByKeyOf<T>();
      // The views of `key`: looked up again only for another node or once lists came or went.
      KeyListMemo<T>& memo = std::get<KeyListMemo<T>>(key_list_memos);
      if (memo.node != node.get() || memo.epoch != key_lists_epoch_) {
        auto found = by_key.find(key);
        memo = {node.get(), found == by_key.end() ? nullptr : &found->second, key_lists_epoch_};
      }
      List* own = memo.list;
      auto b = own ? own->begin() : typename List::iterator();
      std::uint64_t made = views_made_;
      std::uint64_t last = 0;  // order of the view met last
      if (own && a == all.end()) {
        // The views of this key alone (a quote's, as a rule): one list, walked alone until a
        // callback makes a view.
        while (b != own->end()) {
          last = b->order;
          OfferAndStep(*own, b, node, errors, own_key);
          if (made != views_made_) break;
        }
        if (made == views_made_) return;
      }
      // An iterator that reached the end steps back onto views appended since.
      auto resume = [&last](List& list, typename List::iterator& it) {
        if (it != list.end()) return;
        while (it != list.begin() && std::prev(it)->order > last) --it;
      };
      for (;;) {
        if (made != views_made_) {
          made = views_made_;
          resume(all, a);
          if (own) {
            resume(*own, b);
          } else if (auto found = by_key.find(key); found != by_key.end()) {
            own = &found->second;
            b = own->begin();  // all of them new
          }
        }
        const bool more_all = a != all.end();
        const bool more_own = own && b != own->end();
        if (!more_all && !more_own) break;
        const bool from_own = more_own && (!more_all || b->order < a->order);
        List& list = from_own ? *own : all;
        auto& it = from_own ? b : a;
        last = it->order;
        OfferAndStep(list, it, node, errors, own_key);
      }
    }

    // Offers `node` to the view at `it` and steps past it; a gone view is dropped instead.
    template <typename T>
    void OfferAndStep(WeakList<T>& list, typename WeakList<T>::iterator& it, const std::shared_ptr<ContentNode<T>>& node,
                      FirstError& errors, const std::string* own_key) {
      if (auto view = it->view.lock()) {
        errors.Run([&] { view->Update(node, own_key); });
        ListChanged(view);
        ++it;
      } else {
        it = list.erase(it);
      }
    }

    template <typename T>
    void NotifyKeyedViews(const std::shared_ptr<ContentNode<T>>& node, FirstError& errors, const std::string* own_key) {
      // Keyed views are never removed, so the entry outlives its Update.
      for (auto& entry : KeyedViewsOf<T>()) {
        errors.Run([&] { entry.second->Update(node, own_key); });
        ListChanged(entry.second);
      }
    }
  };

  Action* initial_action;        // stands before the first appended action
  Action* head = nullptr;        // first action not yet released; null when none
  Action* tail = nullptr;        // last appended action; null when none
  std::vector<std::shared_ptr<Reader>> readers;

  explicit BasicNodeDb(std::size_t reader_count = 1) : initial_action(new Action) {
    initial_action->pending.store(static_cast<int>(reader_count));
    readers.reserve(reader_count);
    for (std::size_t i = 0; i < reader_count; ++i) {
      readers.push_back(std::make_shared<Reader>());
      readers.back()->last_action = initial_action;
    }
  }

  BasicNodeDb(const BasicNodeDb&) = delete;
  BasicNodeDb& operator=(const BasicNodeDb&) = delete;

  ~BasicNodeDb();

  std::recursive_mutex& mutex() const { return mutex_; }

  // Links an action that sets `record` as the new version under `key`.
  template <typename T>
  Action* Append(const std::string& key, std::shared_ptr<T> record) {
    return LinkRecord(key, std::move(record), false);
  }

  // Links an action that sets `record` under its own key.
  template <typename T>
  Action* Append(std::shared_ptr<T> record) {
    const std::string key = record ? record->GetKey() : std::string();
    return AppendOwnKey(key, std::move(record));
  }

  // As Append(record), with the record's own key made by the caller (equal to GetKey()).
  template <typename T>
  Action* AppendOwnKey(const std::string& key, std::shared_ptr<T> record) {
    if (!record) throw std::invalid_argument("record store: an empty record has no key");
    assert(key == record->GetKey());
    return LinkRecord(key, std::move(record), true);
  }

  // Links an action that deletes the record of type T under `key`.
  template <typename T>
  Action* AppendDelete(const std::string& key) {
    return Link(key, Content(std::in_place_type<std::shared_ptr<const T>>));
  }

  // Reader `index` applies, in list order, every action it has not applied yet, notifying
  // its views; returns the number applied. When a view callback throws, the rest is still
  // applied, then the first exception is rethrown.
  std::size_t ApplyPending(std::size_t index = 0);
  // As ApplyPending, but the first exception of a view callback is stored in `first_error`
  // (when it holds none yet) instead of thrown, so the caller keeps the count.
  std::size_t ApplyPending(std::size_t index, std::exception_ptr& first_error);

  // Sets `record` under its key through a new action that reader 0 applies at once (after
  // any action it had not applied yet); returns reader 0's node for that key. A throwing view
  // callback does not stop the replacement: its exception is rethrown once it is done.
  template <typename T>
  std::shared_ptr<ContentNode<std::remove_const_t<T>>> ReplaceRecord(std::shared_ptr<T> record) {
    using R = std::remove_const_t<T>;
    if (!record) throw std::invalid_argument("record store: ReplaceRecord needs a record");
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::shared_ptr<Reader> reader = ReaderAt(0);
    FirstError errors;
    errors.Run([&] { ApplyPending(0); });
    std::shared_ptr<const R> version = std::move(record);
    Action* action = LinkRecord(version->GetKey(), version, true);
    reader->last_action->pending.fetch_sub(1, std::memory_order_acq_rel);
    std::shared_ptr<ContentNode<R>> node;
    errors.Run([&] { node = reader->ApplyActionContent(action, std::move(version)); });
    errors.Rethrow();
    return node;
  }

  // Frees, from the head, every action that all readers have moved past (their record
  // versions with them).
  std::size_t ReleaseAppliedActions();

  // Number of actions linked and not yet released.
  std::size_t ActionCount() const {
    std::size_t n = 0;
    for (Action* a = head; a != nullptr; a = a->next) ++n;
    return n;
  }

  // Reader 0's node map of T.
  template <typename T>
  typename Reader::template NodeMap<T>& NodeMap() {
    return ReaderAt(0)->template GetNodeMap<T>();
  }

  // A new unkeyed view in reader 0.
  template <typename T>
  std::shared_ptr<NodeDbView<T>> CreateView(typename NodeDbViewImpl<T>::Filter filter,
                                            typename NodeDbViewImpl<T>::KeyFn key_fn) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return ReaderAt(0)->template CreateView<T>(std::move(filter), std::move(key_fn));
  }

  // A new unkeyed view in reader 0 of the record stored under `store_key` alone.
  template <typename T>
  std::shared_ptr<NodeDbView<T>> CreateViewOfKey(const std::string& store_key,
                                                 typename NodeDbViewImpl<T>::Filter filter,
                                                 typename NodeDbViewImpl<T>::KeyFn key_fn) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return ReaderAt(0)->template CreateViewOfKey<T>(store_key, std::move(filter), std::move(key_fn));
  }

 private:
  // Links an action that sets `record` under `key` (own_key: the record's own GetKey()).
  template <typename T>
  Action* LinkRecord(const std::string& key, std::shared_ptr<T> record, bool own_key) {
    using R = std::remove_const_t<T>;
    return Link(key, Content(std::in_place_type<std::shared_ptr<const R>>, std::move(record)), own_key);
  }

  // The key is copied into the action's own string: a recycled action keeps its buffer.
  Action* Link(const std::string& key, Content content, bool own_key = false) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Action* action = spare_;
    if (action != nullptr) {
      spare_ = action->next;
      action->next = nullptr;
      --spare_count_;
    } else {
      action = new Action;
    }
    action->key.assign(key);
    action->content = std::move(content);
    action->own_key = own_key;
    action->pending.fetch_add(static_cast<int>(readers.size()), std::memory_order_acq_rel);
    if (tail != nullptr) {
      tail->next = action;
      tail = action;
    } else {
      head = action;
      tail = action;
    }
    return action;
  }

  // A released action drops its record version at once; a bounded number of them are kept
  // for reuse, so steady updates allocate no actions.
  void Recycle(Action* action);

  Action* NextAfter(Action* at) const { return at == initial_action ? head : at->next; }

  const std::shared_ptr<Reader>& ReaderAt(std::size_t index) const {
    if (index >= readers.size()) throw std::out_of_range("record store: no such reader");
    return readers[index];
  }

  static constexpr std::size_t kMaxSpareActions = 4096;
  Action* spare_ = nullptr;
  std::size_t spare_count_ = 0;
  mutable std::recursive_mutex mutex_;
};

// The store over the record type list.
template <typename List>
struct NodeDbOf;
template <typename... Ts>
struct NodeDbOf<TypeList<Ts...>> {
  using type = BasicNodeDb<Ts...>;
};

// Compiled once, in node_db.cpp.
extern template class BasicNodeDb<ZV_RECORD_TYPES>;

class NodeDb : public NodeDbOf<RecordTypes>::type {
  using Base = NodeDbOf<RecordTypes>::type;

 public:
  using Base::Base;
};

}  // namespace ostrel
