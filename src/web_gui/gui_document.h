#pragma once

// Builds the GUI document of one account from the live store and turns it, per connection,
// into "rtn_data" frames that carry only the leaves that changed since the connection's last
// frame.
//
//   GetLatestDiff(id): build the document under the store lock, compare it leaf by leaf with
//   the last one sent to `id`, return the frame text ("" when nothing changed).
// Not thread-safe: the owner serialises calls (the GUI's lock). The store is only read under
// its own lock, the registry under its own (lock order: owner -> store -> registry).

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/pointer.h>

#include "backtest/backtest_report.h"
#include "ostrel/backtest.h"
#include "record_store/node_db.h"
#include "web_gui/subscribed_instrument.h"

namespace Zelvar2 {

struct GuiSource {
  std::shared_ptr<ostrel::NodeDb> db;
  std::shared_ptr<SubscribeSymbol> registry;
  std::string account_key;
  std::string user_key;   // of the account's login
  std::string user_name;  // of the account's login
  std::string file_path;
  std::string file_name;
  std::shared_ptr<ostrel::md::BackTestService> backtest_service;  // empty when live
};

class GuiDocument {
 public:
  explicit GuiDocument(GuiSource source);
  GuiDocument(const GuiDocument&) = delete;
  GuiDocument& operator=(const GuiDocument&) = delete;

  using DocumentPtr = std::shared_ptr<const rapidjson::Document>;

  std::string GetLatestDiff(const std::string& connection_id);
  // The same against a document built by BuildDocument in this pass: one build serves every
  // connection that waits, and connections last sent the same document share one frame.
  std::string GetLatestDiff(const std::string& connection_id, const DocumentPtr& now);
  // Drops what was sent to a closed connection.
  void Forget(const std::string& connection_id);
  // Later documents of a finished backtest carry `report`.
  void SetReport(std::shared_ptr<ProfitReport> report);
  const std::string& account_key() const { return source_.account_key; }

  // Writes into `diff` every non-null leaf of `now` that is missing from `last` or differs.
  static void MergeDiff(const rapidjson::Value& last, const rapidjson::Value& now, rapidjson::Document& diff);
  // Appends the pointers of every leaf below `value` (reached by `path`).
  static void GetPath(const rapidjson::Value& value, const rapidjson::Pointer& path,
                      std::vector<rapidjson::Pointer>& out);
  static std::string ToString(const rapidjson::Value& value);

  // The whole document as it would be sent now (no comparison).
  void BuildDocument(rapidjson::Document& out);

 private:
  GuiSource source_;
  std::shared_ptr<ProfitReport> report_;
  std::shared_ptr<ostrel::NodeDbView<ostrel::future::Order>> order_view_;
  std::shared_ptr<ostrel::NodeDbView<ostrel::future::Trade>> trade_view_;
  std::shared_ptr<ostrel::NodeDbView<ostrel::future::Position>> position_view_;
  std::map<std::string, DocumentPtr> last_documents_;  // empty pointer: nothing sent yet
  DocumentPtr pass_document_;                          // the document of the frames below
  std::map<DocumentPtr, std::string> pass_frames_;     // by the document last sent
};

}  // namespace Zelvar2
