#pragma once

// The browser GUI of one API object: an HTTP and websocket server that serves the GUI's static
// pages (from ZELVAR2_WEB_PATH), the service addresses ("/url") and, on "/ws", the GUI document
// of one account as a stream of diffs.
//
//   1. Constructor: notes what the document will show; nothing listens, no view is made (a
//      GUI never set up costs the strategy nothing).
//   2. Setup(text): makes the document (the account's live views), listens on the address of
//      `text` (127.0.0.1 unless it names a host;
//      std::runtime_error when it cannot), prints the address, takes over SIGINT and starts the
//      GUI thread, which runs one pass every 0.5 s.
//   3. A pass (SendDiff): each websocket that waits gets one frame when something changed,
//      then the network is polled for 50 ms. A page gets its first frame, then one more per
//      message it sends.
//   4. SendReport: at the end of a backtest; prints the end line, keeps the report of this
//      GUI's account, and serves on the calling thread (interpreter lock released) until Ctrl+C,
//      which reaches Python as well when that thread is not the main one.
//   5. Stop (also the destructor): stops and joins the thread, closes the server, gives SIGINT
//      back to the handler that was in force before Setup.
// Locks: gui_mutex around every pass and the report; the store lock inside a document build;
// the GUI thread never takes the interpreter lock.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ostrel/zv_api.h"
#include "structlog/structlog.h"
#include "web_gui/gui_address.h"
#include "web_gui/gui_document.h"
#include "web_gui/http/http_server.h"

namespace Zelvar2 {

class ZvBaseAccount;
class SubscribeSymbol;
class ProfitReport;

class CWebGui {
 public:
  CWebGui(const ostrel::ZvApiOptions& options, std::shared_ptr<ZvBaseAccount> account,
          std::shared_ptr<SubscribeSymbol> registry);
  ~CWebGui();
  CWebGui(const CWebGui&) = delete;
  CWebGui& operator=(const CWebGui&) = delete;

  bool Setup(const std::string& text);
  void SendReport(std::shared_ptr<ProfitReport> report);
  void SendDiff();
  void Stop();

 private:
  void OnEvent(http::Connection& conn, http::Event event, const http::Request* request);
  void ServeLoop();
  void InstallInterruptHandler();
  void RestoreInterruptHandler();

  std::shared_ptr<ostrel::ZvApi> api;
  std::shared_ptr<SubscribeSymbol> subscribe_symbol;
  std::shared_ptr<ZvBaseAccount> account;
  std::string account_key;
  std::string file_path;
  std::string file_name;
  bool is_backtest = false;
  std::shared_ptr<ostrel::md::BackTestService> backtest_service;

  std::mutex gui_mutex;  // every pass, the document and the report
  GuiSource source_;     // what Setup makes the document of
  std::unique_ptr<GuiDocument> document_;  // null until Setup
  std::unique_ptr<http::Server> server_;
  std::atomic<bool> running{false};
  bool handler_installed_ = false;

  std::mutex stop_mutex_;
  std::condition_variable stop_cv_;
  bool stop_requested_ = false;
  std::thread gui_thread;
  structlog::Logger log_ = structlog::Logger::Root();  // copied on the Python thread
};

}  // namespace Zelvar2
