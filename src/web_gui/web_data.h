#pragma once

// The GUI document: one account's header, trading records, subscriptions, backtest clock and
// snapshots, and its writer. The record maps share the store's nodes; the writer reads each
// node's latest version while it writes (the caller holds the store lock).
//
// JSON form: members in the order the writer appends them; maps as objects in key order;
// an empty node pointer (or a node without a version) as null; a number that is not finite
// as null (frames never carry NaN), except in positions, where it is left out.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backtest/backtest_report.h"
#include "common/rapid_serialize.h"
#include "record_store/content_node.h"
#include "record_store/future_records.h"
#include "web_gui/subscribed_instrument.h"

namespace Zelvar2 {

struct ActionAccounts {
  bool md_url_status = false;
  std::string account_key;
  std::string account_name;
  std::string account_id;
  std::string account_type;
};

struct Action {
  std::string mode;
  bool md_url_status = false;
  std::string user_name;
  std::string file_path;
  std::string file_name;
  std::map<std::string, ActionAccounts> accounts;
};

struct WebTrade {
  ostrel::NodeMapOf<ostrel::future::Account> accounts;
  ostrel::NodeMapOf<ostrel::future::Position> positions;
  ostrel::NodeMapOf<ostrel::future::Order> orders;
  ostrel::NodeMapOf<ostrel::future::Trade> trades;
};

struct WebBacktest {
  int64_t start_dt = 0;
  int64_t end_dt = 0;
  int64_t current_dt = 0;
};

struct WebData {
  Action action;
  std::vector<SubscribedContent> subscribed;
  std::map<std::string, WebTrade> trade;
  std::map<std::string, WebTrade> snapshots;
  WebBacktest backtest;
};

class WebDataSerializer : public rapid_serialize::Serializer<WebDataSerializer> {
 public:
  void DefineStruct(WebData& d);
  void DefineStruct(Action& a);
  void DefineStruct(ActionAccounts& a);
  void DefineStruct(WebTrade& t);
  void DefineStruct(WebBacktest& b);
  void DefineStruct(SubscribedContent& s);
  void DefineStruct(ostrel::future::Account& a);
  void DefineStruct(ostrel::future::Position& p);
  void DefineStruct(ostrel::future::Order& o);
  void DefineStruct(ostrel::future::Trade& t);
  void DefineStruct(ProfitReport& r);

  // `value` under `name` unless it is NaN (positions).
  void AddDoubleItem(double value, const char* name);

 private:
  // A number outside positions: null when not finite.
  void AddNumber(double value, const char* name);
  void AddText(const std::string& value, const char* name);
  // The text of an enumeration value by `names`; "" for a value outside the table.
  void AddEnumText(int32_t value, const char* name, const std::map<int32_t, const char*>& names);
  template <class T>
  void AddNodeMap(ostrel::NodeMapOf<T>& nodes, const char* name);
};

}  // namespace Zelvar2
