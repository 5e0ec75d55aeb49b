#include "web_gui/web_gui.h"

#include <pybind11/pybind11.h>

#include <stdexcept>

#include "backtest/backtest_report.h"

namespace Zelvar2 {

CWebGui::CWebGui(const ostrel::ZvApiOptions& options, std::shared_ptr<ZvBaseAccount> account,
                 std::shared_ptr<SubscribeSymbol> registry)
    : options_(options), account_(std::move(account)), registry_(std::move(registry)) {}

void CWebGui::Setup(const std::string& text) {
  throw std::runtime_error("Web GUI 服务在当前版本中不可用 (web_gui=" + text + "), 请使用 web_gui=False.");
}

void CWebGui::SendReport(std::shared_ptr<ProfitReport> report) {
  {
    pybind11::gil_scoped_acquire gil;
    pybind11::print("----------- Backtest finished, press [Ctrl + C] to exit. -----------");
  }
  report_ = std::move(report);
}

}  // namespace Zelvar2
