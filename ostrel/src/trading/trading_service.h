#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "account_book.h"
#include "ostrel/market.h"
#include "ostrel/service.h"
#include "ostrel/trading.h"
#include "quote_book.h"
#include "security_venue.h"

namespace ostrel {
namespace trading {

// The venue as an engine service: logs accounts in, routes their commands to their books,
// fills resting orders and revalues positions on every quote, and rolls the trading day.
class TradingService final : public Service, public TradingVenue, private BookHost {
 public:
  explicit TradingService(ServiceHost& host);

  std::string Name() const override { return kTradingServiceName; }
  std::vector<int32_t> CommandCodes() const override;
  void OnUpdateBegin(int64_t version) override;
  void OnCommand(CycleContext& ctx, const std::shared_ptr<UserCommand>& command) override;
  void OnCycle(CycleContext& ctx) override;

  void RegisterLoginBackend(int32_t backend, LoginCheck check) override;
  void SettleTradingDay() override;

 private:
  // Quotes appended so far, and the trading-day roll when the clock entered a later day.
  void Prepare();
  void Roll(int64_t day, bool force);
  void FlushAll();
  AccountBook* Book(const std::string& key);
  // The built-in market, when the core has one.
  md::MarketClock* Market();
  Outcome Login(const future::ReqLogin& login);
  // Trading units of the kinds that use them live in the trading-unit store: read back at the
  // login, written when they change, dropped (with their records) once the store lost them.
  void RestoreUnits(AccountBook& book);
  void SyncUnits();
  void EraseUnitRecords(const std::string& key, int32_t unit);

  // BookHost
  std::shared_ptr<const md::Instrument> FindInstrument(const std::string& symbol) override;
  NodePointer<md::Instrument> InstrumentLink(const std::string& symbol) override;
  NodePointer<future::Trade> TradeLink(const std::string& key) override;
  int64_t Now() override;
  bool Trades(const std::string& symbol) override;
  bool Stale(const md::Instrument& quote) override;
  double FinalSettlement(const md::Instrument& ins) override;
  void Publish(std::shared_ptr<const future::Order> record) override;
  void Publish(std::shared_ptr<const future::Trade> record, const std::string& key) override;
  void Publish(std::shared_ptr<const future::Position> record, const std::string& key) override;
  void Publish(std::shared_ptr<const future::Account> record, const std::string& key) override;
  void Publish(std::shared_ptr<const future::Rate> record) override;
  void AppendHistory(future::AccountHisRecord record) override;
  void AppendTradeHistory(std::shared_ptr<const future::Trade> trade) override;

  ServiceHost& host_;
  QuoteBook quotes_;
  std::map<std::string, std::unique_ptr<AccountBook>> accounts_;
  SecurityVenue securities_;  // the securities accounts
  std::map<int32_t, LoginCheck> login_checks_;
  LoginCheck relay_check_;  // backend 3 logins of relay accounts (see RegisterLoginBackend)
  std::map<std::string, std::map<int32_t, std::string>> saved_units_;  // account -> unit -> text stored
  md::MarketClock* market_ = nullptr;  // looked up once, on first use
  bool market_looked_up_ = false;
};

}  // namespace trading
}  // namespace ostrel
