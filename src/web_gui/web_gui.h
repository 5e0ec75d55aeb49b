#pragma once

// The GUI object every API object makes. Serving the GUI is not available in this build: the
// object only keeps what it is given, starts no server and no thread, and Setup refuses.

#include <memory>
#include <string>

#include "ostrel/zv_api.h"

namespace Zelvar2 {

class ZvBaseAccount;
class SubscribeSymbol;
class ProfitReport;

class CWebGui {
 public:
  CWebGui(const ostrel::ZvApiOptions& options, std::shared_ptr<ZvBaseAccount> account,
          std::shared_ptr<SubscribeSymbol> registry);

  // Would start the GUI server on the address of `text`; std::runtime_error, nothing started.
  void Setup(const std::string& text);

  // End of a backtest: prints the end line (whatever disable_print says) and keeps the report
  // for the GUI; returns at once while no server runs.
  void SendReport(std::shared_ptr<ProfitReport> report);

 private:
  const ostrel::ZvApiOptions& options_;
  std::shared_ptr<ZvBaseAccount> account_;
  std::shared_ptr<SubscribeSymbol> registry_;
  std::shared_ptr<ProfitReport> report_;
};

}  // namespace Zelvar2
