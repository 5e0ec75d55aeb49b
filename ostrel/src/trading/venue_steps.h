#pragma once

// Steps the futures trading service and the securities venue share.

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "ostrel/user_command.h"
#include "record_store/node_db.h"

namespace ostrel {
namespace trading {

// The command as its code's type; std::invalid_argument when it is not.
template <typename T>
std::shared_ptr<T> As(const std::shared_ptr<UserCommand>& command) {
  auto typed = std::dynamic_pointer_cast<T>(command);
  if (!typed) {
    throw std::invalid_argument("command " + std::to_string(command->command_id) + " is not of its code's type");
  }
  return typed;
}

// Finds the node of `key` in reader 0, making an empty one that the action appended in this
// update fills when it is applied, so that a link can point at it in the same update.
template <typename T>
std::shared_ptr<ContentNode<T>> NodeFor(NodeDb& db, const std::string& key) {
  std::lock_guard<std::recursive_mutex> lock(db.mutex());
  auto& node = db.NodeMap<T>()[key];
  if (!node) node = std::make_shared<ContentNode<T>>();
  return node;
}

// The book of `key` in `books` (a map to unique pointers), or null.
template <typename Books>
auto FindBook(Books& books, const std::string& key) -> decltype(books.begin()->second.get()) {
  auto it = books.find(key);
  return it == books.end() ? nullptr : it->second.get();
}

// Appends the LoginContent (futures or securities) of `key` with both ready flags set.
template <typename Content>
void AppendReadyLogin(NodeDb& db, const std::string& key) {
  auto content = std::make_shared<Content>();
  content->_user_key = key;
  content->ready_flag_1 = true;
  content->ready_flag_2 = true;
  db.Append(std::shared_ptr<const Content>(std::move(content)));
}

}  // namespace trading
}  // namespace ostrel
