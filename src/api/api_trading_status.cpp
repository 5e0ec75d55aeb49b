// get_trading_status: the exchange trading status of one contract, from the trading-status worker.

#include <pybind11/pybind11.h>

#include "api/api_binding.h"
#include "api/api_impl.h"
#include "common/common.h"
#include "extensions/trading_status.h"

namespace py = pybind11;

namespace Zelvar2 {

namespace {

const char* const kGetTradingStatusDoc = R"doc(
        获取指定合约的交易状态.

        Args:
            symbol (str): 合约代码

        Returns:
            :py:class:`~zelvar2.TradingStatus`: 返回指定合约交易状态的一个对象引用, 其内容在 wait_update 时更新.
            trade_status 为以下三种之一:

            * AUCTIONORDERING: 集合竞价报单
            * CONTINOUS: 连续交易
            * NOTRADING: 非交易时段

        )doc";

}  // namespace

std::shared_ptr<TradingStatus> ZvPythonApi::GetTradingStatus(const std::string& symbol) {
  const auto& core = Core();
  std::shared_ptr<TradingStatusWorker> worker;
  // The connect wait is bounded and needs nothing of Python but Ctrl+C, looked at in slices.
  WaitWithoutInterpreterLock([&] {
    worker = trading_status_worker->ConnectServer([] {
      HoldingInterpreterLock lock;
      // Leaves the KeyboardInterrupt pending for below.
      return StoppingQuietlyAtExit([] { return PyErr_CheckSignals(); }) != 0;
    });
  });
  if (!worker) throw py::error_already_set();
  worker->SubInstruments(symbol);
  RunUntilReady(
      core,
      [this, worker, symbol] {
        CheckOpen();
        worker->RunOnce();
        const auto it = worker->statuses.find(symbol);
        return it != worker->statuses.end() && !it->second->trade_status.empty();
      },
      60);
  return worker->statuses.at(symbol);
}

void BindingZvApiTradingStatus(ZvApiClass& cls) {
  cls.def("get_trading_status", &ZvPythonApi::GetTradingStatus, py::arg("symbol"), kGetTradingStatusDoc);
}

}  // namespace Zelvar2
