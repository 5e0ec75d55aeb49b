#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "account_book.h"
#include "ostrel/user_command.h"
#include "record_store/node_db.h"
#include "security_book.h"

namespace ostrel {
namespace trading {

// The securities side of the venue: logs securities accounts in (command 10001) and routes
// their orders (10002) and cancellations (10003) to their books. The trading service drives
// it: quotes, the day roll and publishing go with the futures accounts'.
class SecurityVenue final : private SecurityHost {
 public:
  // `venue` gives contracts, instrument links and the venue's clock.
  SecurityVenue(BookHost& venue, NodeDb& db);

  static std::vector<int32_t> CommandCodes();
  static bool Handles(int32_t code);
  // Carries out a command of CommandCodes(); writes the new order's id into an insertion.
  Outcome OnCommand(const std::shared_ptr<UserCommand>& command);
  void OnQuotes(const std::vector<std::string>& symbols);
  // Closes the day of every book whose day is before `day` (every book when `force`).
  void Roll(int64_t day, bool force);
  void Flush();

 private:
  Outcome Login(const std::shared_ptr<UserCommand>& command);
  SecurityBook* Book(const std::string& key);

  // SecurityHost
  std::shared_ptr<const md::Instrument> FindInstrument(const std::string& symbol) override;
  NodePointer<md::Instrument> InstrumentLink(const std::string& symbol) override;
  NodePointer<security::Trade> TradeLink(const std::string& key) override;
  int64_t Now() override;
  bool Trades(const std::string& symbol) override;
  bool Stale(const md::Instrument& quote) override;
  std::string NextTradeId() override;
  void Publish(std::shared_ptr<const security::Order> record) override;
  void Publish(std::shared_ptr<const security::Trade> record) override;
  void Publish(std::shared_ptr<const security::Position> record) override;
  void Publish(std::shared_ptr<const security::Account> record) override;

  BookHost& venue_;
  NodeDb& db_;
  std::map<std::string, std::unique_ptr<SecurityBook>> books_;
  uint64_t next_trade_ = 1;
};

}  // namespace trading
}  // namespace ostrel
