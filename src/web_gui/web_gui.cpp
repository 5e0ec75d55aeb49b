#include "web_gui/web_gui.h"

#include <pybind11/pybind11.h>

#include <pthread.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

#include "accounts/zv_base_account.h"
#include "api/api_impl.h"
#include "backtest/backtest_report.h"
#include "common/common.h"
#include "common/globals.h"
#include "common/quiet_call.h"
#include "web_gui/subscribed_instrument.h"

namespace py = pybind11;

namespace Zelvar2 {

namespace {

constexpr char kEndLine[] = "----------- Backtest finished, press [Ctrl + C] to exit. -----------";

// SIGINT while the GUI owns it. The handler counts it and only touches these atomics (and chains
// to the handler it replaced unless a serving loop on the main thread waits for Ctrl+C, so a live
// strategy still stops on Ctrl+C, and so does the main thread while a worker serves a report).
std::atomic<uint64_t> g_interrupts{0};
std::atomic<int> g_serving{0};  // serving loops on the main thread
std::mutex g_handler_mutex;  // installing and restoring; never taken by the handler
int g_handler_users = 0;
struct sigaction g_previous_action;

void GuiInterruptHandler(int sig) {
  g_interrupts.fetch_add(1);
  if (g_serving.load() > 0) return;
  const struct sigaction& prev = g_previous_action;
  if (prev.sa_flags & SA_SIGINFO) {
    if (prev.sa_sigaction != nullptr) prev.sa_sigaction(sig, nullptr, nullptr);
  } else if (prev.sa_handler == SIG_DFL) {
    std::signal(sig, SIG_DFL);
    std::raise(sig);
  } else if (prev.sa_handler != SIG_IGN && prev.sa_handler != nullptr) {
    prev.sa_handler(sig);
  }
}

// A path os.path gave (str or bytes) as a text: the file name's own bytes, as the operating system
// has them, made valid UTF-8.
std::string PathText(const py::object& path) {
  const py::object bytes =
      PyBytes_Check(path.ptr()) ? path : NewReferenceQuietly([&] { return PyUnicode_EncodeFSDefault(path.ptr()); });
  return ValidUtf8(std::string(PyBytes_AS_STRING(bytes.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(bytes.ptr()))));
}

// os.path.abspath(sys.argv[0]) and os.path.basename(sys.argv[0]), through the quiet helpers: what
// they accept (str, bytes, os.PathLike) gives their texts, anything else their Python error.
std::pair<std::string, std::string> ScriptPathAndName() {
  const py::object argv = AttrQuietly(ImportQuietly("sys"), "argv");
  const py::int_ first(0);
  const py::object script = NewReferenceQuietly([&] { return PyObject_GetItem(argv.ptr(), first.ptr()); });
  const py::object os_path = AttrQuietly(ImportQuietly("os"), "path");
  return {PathText(CallMethodQuietly(os_path, "abspath", script)),
          PathText(CallMethodQuietly(os_path, "basename", script))};
}

bool IsLoopbackName(const std::string& host) {
  return host == "localhost" || host == "::1" || host == "[::1]" || host.rfind("127.", 0) == 0;
}

}  // namespace

CWebGui::CWebGui(const ostrel::ZvApiOptions& options, std::shared_ptr<ZvBaseAccount> account_arg,
                 std::shared_ptr<SubscribeSymbol> registry)
    : subscribe_symbol(std::move(registry)), account(std::move(account_arg)) {
  api = ZvApiData::GetZvApi();
  if (!api) {
    ZvApiData::GetInstance(options, nullptr);
    api = ZvApiData::GetZvApi();
  }
  if (options.backtest_service) {
    is_backtest = true;
    backtest_service = options.backtest_service;
  }
  account_key = account->user_key;
  std::tie(file_path, file_name) = ScriptPathAndName();

  GuiSource source;
  source.db = api->GetNodeDb();
  source.registry = subscribe_symbol;
  source.account_key = account_key;
  source.user_key = account_key;
  source.user_name = account_key;
  if (account->req_login) {
    source.user_key = account->req_login->user_key;
    source.user_name = account->req_login->user_name;
  } else if (account->stock_req_login) {
    source.user_name = account->stock_req_login->user_name;
  }
  source.file_path = file_path;
  source.file_name = file_name;
  source.backtest_service = backtest_service;
  source_ = std::move(source);
  log_ = logger;
}

CWebGui::~CWebGui() { Stop(); }

bool CWebGui::Setup(const std::string& text) {
  const WebGuiAddress address = ParseWebGuiAddress(text);
  if (address.port < 0 || address.port > 65535) {
    throw std::runtime_error("GUI 服务的端口 " + std::to_string(address.port) + " 无效 (web_gui=" + text + ").");
  }
  http::Options options;
  options.host = address.host.empty() ? "127.0.0.1" : address.host;
  options.port = static_cast<uint16_t>(address.port);
  {
    std::lock_guard<std::mutex> lock(gui_mutex);
    if (!document_) document_ = std::make_unique<GuiDocument>(source_);
  }
  auto server = std::make_unique<http::Server>(
      [this](http::Connection& conn, http::Event event, const http::Request* request, const std::string*) {
        OnEvent(conn, event, request);
      });
  server->Listen(options);  // std::runtime_error names the address and the reason
  std::string banner = address.banner;
  if (address.port == 0) banner = "http://" + options.host + ":" + std::to_string(server->port());
  {
    std::lock_guard<std::mutex> lock(gui_mutex);
    server_ = std::move(server);
  }
  if (!IsLoopbackName(options.host)) {
    PrintToPython(" WARNING - GUI 服务监听在 " + options.host + " 上, 其他机器也可以访问它.");
  }
  // print()'s blank between its three parts included.
  PrintToPython(" INFO - 您可以访问  " + banner + "  查看策略绘制出的 K 线图形.");
  running = true;
  InstallInterruptHandler();
  gui_thread = std::thread([this] { ServeLoop(); });
  return true;
}

void CWebGui::ServeLoop() {
  pthread_setname_np(pthread_self(), "zv-gui");  // found by name in /proc (benchmarks, perf)
  for (;;) {
    try {
      SendDiff();
    } catch (const std::exception& e) {
      structlog::Logger log = log_;
      log.With("level", "error").With("msg", "GUI pass failed").With("error", std::string(e.what()))
          .Emit(structlog::LogLevel::Error);
    } catch (...) {
      structlog::Logger log = log_;
      log.With("level", "error").With("msg", "GUI pass failed").Emit(structlog::LogLevel::Error);
    }
    std::unique_lock<std::mutex> lock(stop_mutex_);
    if (stop_cv_.wait_for(lock, std::chrono::milliseconds(500), [this] { return stop_requested_; })) return;
  }
}

void CWebGui::OnEvent(http::Connection& conn, http::Event event, const http::Request* request) {
  // Runs inside Poll, with gui_mutex held.
  switch (event) {
    case http::Event::kHttpRequest:
      if (request->path == "/ws") {
        if (server_->Upgrade(conn, *request)) conn.label = "connection";
      } else if (request->path == "/url") {
        server_->Reply(conn, 200, "application/json", ServiceUrlsJson());
      } else {
        const char* root = std::getenv("ZELVAR2_WEB_PATH");
        server_->ServeDir(conn, *request, root != nullptr ? std::string(root) : std::string());
      }
      break;
    case http::Event::kWebsocketMessage:
      conn.label = "peek_message";
      break;
    case http::Event::kClose:
      conn.label = "closed";
      document_->Forget(std::to_string(conn.id));
      break;
  }
}

void CWebGui::SendDiff() {
  std::lock_guard<std::mutex> lock(gui_mutex);
  if (!server_) return;
  std::shared_ptr<rapidjson::Document> now;  // built once per pass, for the first waiting page
  for (http::Connection* conn : server_->Connections()) {
    if (!conn->is_websocket || (conn->label != "connection" && conn->label != "peek_message")) continue;
    if (!now) {
      now = std::make_shared<rapidjson::Document>();
      document_->BuildDocument(*now);
    }
    std::string frame = document_->GetLatestDiff(std::to_string(conn->id), now);
    if (frame.empty()) continue;
    if (server_->SendText(*conn, std::move(frame))) conn->label = "ok";
  }
  server_->Poll(std::chrono::milliseconds(50));
}

void CWebGui::SendReport(std::shared_ptr<ProfitReport> report) {
  PrintToPython(kEndLine);
  {
    std::lock_guard<std::mutex> lock(gui_mutex);
    // Several backtest accounts: this GUI shows its own account's report only.
    if (document_ && report && report->account_key == account_key) document_->SetReport(std::move(report));
  }
  if (!running.load()) return;
  // Ctrl+C ends this loop. On the main thread it does instead of reaching Python (also when a pass
  // throws); on another thread Python's handler gets it too, and the main thread, which runs while
  // the passes wait, its KeyboardInterrupt.
  struct Serving {
    const bool on_main = OnMainThread();
    Serving() {
      if (on_main) g_serving.fetch_add(1);
    }
    ~Serving() {
      if (on_main) g_serving.fetch_sub(1);
    }
  } serving;
  const uint64_t start = g_interrupts.load();
  while (running.load() && g_interrupts.load() == start) WaitWithoutInterpreterLock([this] { SendDiff(); });
  running = false;
}

void CWebGui::Stop() {
  {
    std::lock_guard<std::mutex> lock(stop_mutex_);
    stop_requested_ = true;
  }
  stop_cv_.notify_all();
  if (gui_thread.joinable()) gui_thread.join();
  {
    std::lock_guard<std::mutex> lock(gui_mutex);
    if (server_) server_->Close();
  }
  running = false;
  RestoreInterruptHandler();
}

void CWebGui::InstallInterruptHandler() {
  std::lock_guard<std::mutex> lock(g_handler_mutex);
  handler_installed_ = true;
  if (g_handler_users++ > 0) return;
  struct sigaction action {};
  action.sa_handler = GuiInterruptHandler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_ONSTACK;
  sigaction(SIGINT, &action, &g_previous_action);
}

void CWebGui::RestoreInterruptHandler() {
  std::lock_guard<std::mutex> lock(g_handler_mutex);
  if (!handler_installed_) return;
  handler_installed_ = false;
  if (--g_handler_users > 0) return;
  sigaction(SIGINT, &g_previous_action, nullptr);
}

}  // namespace Zelvar2
