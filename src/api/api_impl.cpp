// ZvPythonApi: construction, close, the notification printer, request ids and the main loop.
#include "api/api_impl.h"

#include <cxxabi.h>
#include <pybind11/pybind11.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <limits>
#include <mutex>
#include <set>
#include <stdexcept>

#include "accounts/order_notice.h"
#include "accounts/trading_unit.h"
#include "accounts/zv_auth.h"
#include "accounts/zv_sim.h"
#include "api/loop_thread.h"
#include "backtest/backtest.h"
#include "backtest/backtest_binding.h"
#include "backtest/backtest_report.h"
#include "common/common.h"
#include "common/globals.h"
#include "common/list_items.h"
#include "common/quiet_call.h"
#include "extensions/trading_status.h"
#include "ostrel/backtest.h"
#include "ostrel/extensions.h"
#include "ostrel/halvex_id.h"
#include "ostrel/time.h"
#include "record_store/commands.h"
#include "web_gui/subscribed_instrument.h"
#include "web_gui/web_gui.h"

namespace py = pybind11;

namespace Zelvar2 {

const char* const kClosedApiText = "ZvApi 实例已关闭, 不能再使用. 请在新的进程中创建 ZvApi 实例.";
const char* const kCoreStoppedText = "另一个 ZvApi 实例已调用 close(), 本进程共用的行情交易核心已停止, 不能再使用.";
const char* const kLoopThreadText =
    "ZvApi 的 wait_update、下单、撤单、策略工具和 close 只能在运行主循环的线程中调用 (首个调用 wait_update 的线程).";
const char* const kSharedCoreStoppedText =
    "本进程共用的行情交易核心已停止 (已有 ZvApi 实例调用 close() 或回测已结束), 不能再创建 ZvApi 实例. "
    "请在新的进程中创建 ZvApi 实例.";
const char* const kSharedCoreLiveText =
    "本进程共用的行情交易核心运行在实盘模式, 不能用于回测. 请在新的进程中创建回测的 ZvApi 实例.";
const char* const kSharedCoreBacktestText =
    "本进程共用的行情交易核心正在回测, 不能用于实盘. 请在新的进程中创建实盘的 ZvApi 实例.";
const char* const kSharedCoreOtherRangeText =
    "本进程共用的行情交易核心正在回测另一个时间段, 一个进程只能运行一个回测. 请在新的进程中运行每个回测.";

namespace {

constexpr int32_t kStartupTimeoutMs = 30000;
constexpr char kLogDirectory[] = "/tmp/zelvar2/logs";
constexpr char kDisclaimer[] =
    "在使用Zelvar量化之前，默认您已经知晓并同意以下免责条款，如果不同意请立即停止使用：";
constexpr char kDisclaimerAddress[] = "https://www.zelvar.example/disclaimer.html";

void PrintLine(int64_t time, const std::string& text) { PrintToPython(EpochNanoToHumanTime(time) + " - " + text); }

// Notices printed from inside a core cycle wait here for the cycle's end: the cycle holds the
// store lock, and printing may give up the interpreter lock (a write to a pipe), which another
// thread may then hold while it waits for the store.
struct PendingNotice {
  std::shared_ptr<const NotifyState> state;
  int64_t time = 0;
  std::string text;
};
std::mutex g_notices_mutex;
std::vector<PendingNotice> g_notices;
// Set with the first notice queued, cleared when they are taken: read without the lock, so a
// cycle that queued nothing (nearly all) skips it.
std::atomic<bool> g_notices_waiting{false};

// Prints the queued notices in order (the core's cycle-end hook); the first error leaves once
// every notice was tried.
void FlushNotices() {
  if (!g_notices_waiting.load(std::memory_order_acquire)) return;
  std::vector<PendingNotice> due;
  {
    std::lock_guard<std::mutex> lock(g_notices_mutex);
    due.swap(g_notices);
    g_notices_waiting.store(false, std::memory_order_relaxed);
  }
  std::exception_ptr first;
  for (const PendingNotice& notice : due) {
    if (notice.state->disable_print || notice.state->closed) continue;
    try {
      PrintLine(notice.time, notice.text);
    } catch (abi::__forced_unwind&) {
      throw;  // the thread is being ended (pthread_exit): it unwinds on
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

void PrintThrough(const std::shared_ptr<const NotifyState>& state, const std::string& text) {
  if (state->disable_print || state->closed) return;
  const int64_t now = ostrel::NowAsEpochNano();
  const auto core = ZvApiData::GetZvApi();
  if (core && core->InCycle()) {
    std::lock_guard<std::mutex> lock(g_notices_mutex);
    g_notices.push_back(PendingNotice{state, now, text});
    g_notices_waiting.store(true, std::memory_order_release);
    return;
  }
  FlushNotices();
  PrintLine(now, text);
}

}  // namespace

// ---- process-wide core holder ----

namespace {
// A token per thread, never reused (thread ids are, once a thread ended); 0 is no thread.
std::atomic<uint64_t> g_next_thread_token{1};
thread_local uint64_t t_thread_token = 0;
uint64_t ThisThreadToken() {
  if (t_thread_token == 0) t_thread_token = g_next_thread_token.fetch_add(1, std::memory_order_relaxed);
  return t_thread_token;
}
// The token of the thread that owns the core's loop; 0 until the first wait_update, and again
// once the owner ended.
std::atomic<uint64_t> g_loop_thread{0};

constexpr char kLoopOwnerName[] = "zelvar2.loop_owner";

// The destructor of a loop owner's entry (below): the thread that took the loop ended.
void FreeLoop(PyObject* entry) {
  uint64_t owner = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(PyCapsule_GetPointer(entry, kLoopOwnerName)));
  g_loop_thread.compare_exchange_strong(owner, 0, std::memory_order_acq_rel);
}

// Frees the loop when thread `self` ends: an entry of the thread's Python state, which Python
// clears as the thread ends, before join() returns (a C++ thread_local would go only after).
// A thread whose state takes no entry keeps the loop for good.
void FreeLoopWhenThreadEnds(uint64_t self) {
  PyObject* state = PyThreadState_GetDict();  // borrowed
  if (!state) return;
  PyObject* entry = PyCapsule_New(reinterpret_cast<void*>(static_cast<uintptr_t>(self)), kLoopOwnerName, FreeLoop);
  if (!entry || PyDict_SetItemString(state, kLoopOwnerName, entry) != 0) PyErr_Clear();
  Py_XDECREF(entry);
}
}  // namespace

std::shared_ptr<ostrel::ZvApi> ZvApiData::zvapi;
std::shared_ptr<ostrel::md::BackTestService> ZvApiData::backtest;
bool ZvApiData::stopped = false;

ZvApiData::~ZvApiData() {
  if (zvapi) zvapi->Stop();
  zvapi.reset();
}

void ZvApiData::GetInstance(const ostrel::ZvApiOptions& options, void* logger) {
  static ZvApiData instance;
  if (zvapi) return;
  zvapi = ostrel::ZvApi::Create(options, logger);
  zvapi->SetCycleEndHook(FlushNotices);
  zvapi->SetTurnWaitHook(WaitWithoutInterpreterLock);
  zvapi->SetWaitHook(WaitForNews);
  backtest = options.backtest_service;
}

void ZvApiData::CheckCanShare(ostrel::ZvApiOptions& options) {
  if (!zvapi) return;
  if (stopped) throw std::runtime_error(kSharedCoreStoppedText);
  const auto& wanted = options.backtest_service;
  if (!backtest) {
    if (wanted) throw std::runtime_error(kSharedCoreLiveText);
    return;
  }
  if (!wanted) throw std::runtime_error(kSharedCoreBacktestText);
  if (wanted->start_dt != backtest->start_dt || wanted->end_dt != backtest->end_dt ||
      wanted->PlayedStart() != backtest->PlayedStart() || wanted->PlayedEnd() != backtest->PlayedEnd()) {
    throw std::runtime_error(kSharedCoreOtherRangeText);
  }
  // Only the core's own service moves the clock: the same range shares it.
  options.backtest_service = backtest;
}

std::shared_ptr<ostrel::ZvApi> ZvApiData::GetZvApi() { return zvapi; }

void ZvApiData::MarkCoreStopped() { stopped = true; }

bool ZvApiData::IsCoreStopped() { return stopped; }

void ClaimLoopThread() {
  if (ZvApiData::IsCoreStopped()) return;
  const uint64_t self = ThisThreadToken();
  uint64_t owner = 0;
  if (g_loop_thread.compare_exchange_strong(owner, self, std::memory_order_acq_rel)) {
    FreeLoopWhenThreadEnds(self);
    return;
  }
  if (owner == self) return;
  throw std::runtime_error(kLoopThreadText);
}

void CheckLoopThread() {
  const uint64_t owner = g_loop_thread.load(std::memory_order_acquire);
  if (owner == 0 || owner == ThisThreadToken() || ZvApiData::IsCoreStopped()) return;
  throw std::runtime_error(kLoopThreadText);
}

// ---- construction ----

uint64_t ZvPythonApi::RequestIdSeed(int srandom, int64_t now_seconds) {
  // Sign-extended to 64 bits and read as unsigned: -1 gives 2^64 - 1, seed 3.
  uint64_t raw = static_cast<uint64_t>(static_cast<int64_t>(srandom));
  if (srandom == 0) raw = static_cast<uint64_t>(now_seconds);
  return LehmerSeed(raw);
}

std::string ZvPythonApi::NextRequestId() {
  request_id_state = LehmerNext(request_id_state);
  return std::to_string(request_id_state);
}

ZvPythonApi::ZvPythonApi(py::object& account, py::object& auth_arg, py::object& backtest, py::object& web_gui_arg,
                         py::object& debug, bool disable_print_arg, const std::string& md_url_arg, int srandom,
                         long mock_date_time)
    : request_id_state(RequestIdSeed(srandom, static_cast<int64_t>(std::time(nullptr)))),
      disable_print(disable_print_arg),
      md_url(md_url_arg),
      notify_state(std::make_shared<NotifyState>()),
      printer_([state = notify_state](const std::string& text) { PrintThrough(state, text); }) {
  notify_state->disable_print = disable_print;
  PrintToPython(std::string(kDisclaimer) + kDisclaimerAddress);
  try {
    if (mock_date_time != 0) ostrel::MockDateTime(mock_date_time);
    SetupLogger(debug, structlog::LogLevel::Info);
    SetupAuth(auth_arg);
    SetupAccount(account);
    SetupBackTest(backtest);
    SetupApi();
    SubscribeInstrumentsInfo();
    Login();
    SetupWebGui(web_gui_arg);
    SetupTradingStatus();
    AliasFuncWhenSecurities();
    // The first wait_update reports what changed since the object was ready.
    api->EndUpdate();
  } catch (const py::error_already_set&) {
    Close();  // Ctrl+C in a wait: KeyboardInterrupt as it is
    throw;
  } catch (const std::exception& e) {
    const std::string text = e.what();
    Close();
    throw std::runtime_error(text);
  }
}

ZvPythonApi::~ZvPythonApi() { Close(); }

namespace {
PlatformTexts g_platform;
}  // namespace

void ReadPlatform() {
  py::module_ platform = py::module_::import("platform");
  g_platform = PlatformTexts{py::str(platform.attr("platform")()), py::str(platform.attr("python_version")())};
}

const PlatformTexts& Platform() { return g_platform; }

void ZvPythonApi::SetupLogger(const py::object& debug, structlog::LogLevel level) {
  structlog::SetLevel(level);
  const std::string text = TextQuietly(debug);
  if (text != "False") {
    std::filesystem::create_directories(kLogDirectory);
    std::filesystem::path path = std::filesystem::path(kLogDirectory) / text;
    if (text == "True") {
      path = std::filesystem::path(kLogDirectory) / (NowAsString() + "-" + std::to_string(GetPID()) + ".log");
    }
    g_log_file = std::ofstream(path, std::ios::out | std::ios::trunc);
    g_log_stream.push(g_log_file);  // std::logic_error "chain complete" when a file is attached
  }
  structlog::SetOutput(&g_log_stream);
  const PlatformTexts& platform = Platform();
  logger.With("os", platform.os)
      .With("python", platform.python_version)
      .With("version", ZV_VERSION)
      .With("level", "info")
      .With("msg", "process start")
      .Emit(structlog::LogLevel::Info);
}

void ZvPythonApi::SetupAuth(const py::object& auth_arg) {
  if (py::isinstance<ZvAuth>(auth_arg)) {
    auth = std::make_shared<ZvAuth>(auth_arg.cast<const ZvAuth&>());
    return;
  }
  if (!py::isinstance<py::str>(auth_arg)) {
    throw std::invalid_argument("用户权限认证失败, 请输入正确的Halvex账户信息.");
  }
  const std::string text = auth_arg.cast<std::string>();
  const auto comma = text.find(',');
  if (comma != std::string::npos || text.empty()) {
    auth = std::make_shared<ZvAuth>(text.substr(0, comma), comma == std::string::npos ? text : text.substr(comma + 1),
                                    "");
    return;
  }
  // Without a comma the text is both the user name and the password: a refusal must not
  // repeat it (it may well be "user:password" or a password alone).
  try {
    auth = std::make_shared<ZvAuth>(text, text, "");
  } catch (const std::exception&) {
    throw std::invalid_argument("用户权限认证失败. auth 文本中没有逗号, 应为 \"用户名,密码\" 形式.");
  }
}

std::shared_ptr<ZvBaseAccount> ZvPythonApi::PyObjectToAccount(const py::object& obj) {
  if (obj.is_none()) {
    auto sim = std::make_shared<ZvSim>(10000000.0, "ZVSIM");
    return sim;
  }
  // Every account kind registered on the module derives from ZvBaseAccount.
  if (py::isinstance<ZvBaseAccount>(obj)) return obj.cast<std::shared_ptr<ZvBaseAccount>>();
  throw std::invalid_argument("账户类型填写错误, 请检查参数是否输入正确.");
}

void ZvPythonApi::SetupAccount(const py::object& account_arg) {
  // Kinds whose login sets the key wait under their object's address until Login re-keys them,
  // so two of them never replace each other.
  auto add = [this](std::shared_ptr<ZvBaseAccount> account) {
    const std::string key = account->user_key.empty() ? AccountAddressText(account.get()) : account->user_key;
    accounts[key] = std::move(account);
  };
  if (py::isinstance<py::list>(account_arg)) {
    for (const auto& item : ListItems(account_arg)) add(PyObjectToAccount(py::reinterpret_borrow<py::object>(item)));
  } else {
    add(PyObjectToAccount(account_arg));
  }
  // Construction needs a first account (core options, GUI); refuse before the core is touched.
  if (accounts.empty()) throw std::invalid_argument("账户列表为空, 请至少填写一个账户.");
}

void ZvPythonApi::SetupBackTest(const py::object& backtest) {
  // Any value other than a ZvBacktest means live mode.
  if (!py::isinstance<BackTest>(backtest)) return;
  for (const auto& entry : accounts) {
    if (entry.second->account_kind != kAccountKindSim) {
      throw std::invalid_argument("回测时, 账户类型必须为 ZvSim.");
    }
    entry.second->EnableBacktestMode();
  }
  options.backtest_service = backtest.cast<const BackTest&>().GetService();
  is_backtest = true;
  default_wait_ms = 0;
}

void ZvPythonApi::SetupApi() {
  const auto& first = accounts.begin()->second;
  options.trade_unit_path = first->trading_unit ? first->trading_unit->GetTradeUnitPath() : std::string();
  options.md_url = md_url;
  options.enable_market_data = true;
  options.access_token = auth->access_token;
  options.enable_trading = true;
  options.client_app_id = std::string("zelvar2-") + ZV_VERSION;
  ZvApiData::CheckCanShare(options);
  ZvApiData::GetInstance(options, &logger);
  api = ZvApiData::GetZvApi();
}

void ZvPythonApi::SubscribeInstrumentsInfo() {
  if (is_backtest) return;
  auto command = std::make_shared<ostrel::md::SubscribeObjectInfo>();
  command->timeout_ms = kStartupTimeoutMs;
  command->request_id = NextRequestId();
  command->ins_class = {ostrel::md::ProductClass::FUTURE, ostrel::md::ProductClass::STOCK};
  command->expired = 2;
  command->has_night = 2;
  command->query_time = -1;
  ZvSyncRequest(api, command, kSyncWaitMs);
  if (command->result_code != 0) throw std::runtime_error("订阅合约信息失败.");
  logger.With("level", "info").With("msg", "合约信息订阅完成.").Emit(structlog::LogLevel::Info);
}

void ZvPythonApi::Login() {
  for (const auto& entry : accounts) {
    const auto& account = entry.second;
    account->SetApi(api);
    account->SetAuth(auth);
    account->SubscribeNotice(Printer());
    account->Login();
    account->TrackOrderStatus(Printer(), !disable_print);
  }
  std::map<std::string, std::shared_ptr<ZvBaseAccount>> keyed;
  for (const auto& entry : accounts) keyed[entry.second->user_key] = entry.second;
  accounts.swap(keyed);
  auto db = api->GetNodeDb();
  RunUntilReady(
      api,
      [db] {
        auto node = FindNode<ostrel::md::Session>(*db, "md_session");
        return node && node->snapshot && node->snapshot->status == 1;
      },
      60);
  Notify("通知: 与合约服务器的网络连接已建立.");

  std::set<std::string> symbols;
  {
    std::lock_guard<std::recursive_mutex> lock(db->mutex());
    for (const auto& entry : db->NodeMap<ostrel::future::Position>()) {
      const auto& latest = entry.second->latest;
      if (latest) symbols.insert(latest->exchange_id + "." + latest->instrument_id);
    }
  }
  if (symbols.empty()) return;
  auto command = std::make_shared<ostrel::md::SubscribeQuote>();
  command->timeout_ms = ostrel::kCommandTimeoutMs;
  command->request_id = NextRequestId();
  command->symbols = symbols;
  ZvSyncRequest(api, command, kSyncWaitMs);
  if (command->result_code != 0) throw std::runtime_error("订阅合约行情信息失败");
}

void ZvPythonApi::SetupWebGui(const py::object& web_gui_arg) {
  subscribe_symbol = std::make_shared<SubscribeSymbol>();
  web_gui = std::make_shared<CWebGui>(options, accounts.begin()->second, subscribe_symbol);
  const std::string text = TextQuietly(web_gui_arg);
  if (text != "False") web_gui->Setup(text);
}

void ZvPythonApi::SetupTradingStatus() {
  trading_status_worker = std::make_shared<TradingStatusWorker>(api, logger, auth->access_token);
}

void ZvPythonApi::AliasFuncWhenSecurities() {
  // Per object: the binding routes the six trading names by this flag, so other ZvApi objects
  // and the caller's global names are never touched.
  securities_aliases = accounts.size() == 1 && accounts.begin()->second->account_kind == kAccountKindRxStock;
}

// ---- printer ----

void ZvPythonApi::Notify(const std::string& text) { PrintThrough(notify_state, text); }

// ---- close ----

void ZvPythonApi::Close() {
  notify_state->closed = true;
  // The GUI thread reads the store: stopped and joined before the core goes.
  if (web_gui) web_gui->Stop();
  // The trading-status network thread ends with the object, not at interpreter exit.
  if (trading_status_worker) trading_status_worker->Disconnect();
  if (auth) {
    if (auth->identity_client) auth->identity_client->Stop();
    auth.reset();
  }
  // Nothing prints into a closed object: the accounts' notice and order-status views go.
  for (const auto& entry : accounts) {
    entry.second->notice_view.reset();
    entry.second->order_status_view.reset();
  }
  if (api) {
    api->Stop();
    ZvApiData::MarkCoreStopped();
    api.reset();
  }
  structlog::SetOutput(nullptr);
  if (!g_log_stream.empty()) g_log_stream.pop();
  g_log_file.close();
}

void ZvPythonApi::CheckOpen() const {
  if (!api) throw std::runtime_error(kClosedApiText);
  // A loop on a stopped core would spin on empty cycles: refuse instead.
  if (ZvApiData::IsCoreStopped()) throw std::runtime_error(kCoreStoppedText);
}

std::shared_ptr<ostrel::ZvApi> ZvPythonApi::Core() const {
  CheckOpen();
  return api;
}

// ---- main loop ----

namespace {
const char* const kNestedWaitUpdateText =
    "不能在 wait_update 运行时调用的函数 (如 TargetPosTask 的价格函数) 中再次调用 wait_update.";
}  // namespace

bool ZvPythonApi::RunOnce(double deadline) {
  // First: another thread may call while the owner's update runs a price function.
  ClaimLoopThread();
  if (in_wait_update) throw std::runtime_error(kNestedWaitUpdateText);
  in_wait_update = true;
  struct Running {
    bool& flag;
    ~Running() { flag = false; }
  } running{in_wait_update};
  const auto core = Core();
  // However the call ends, the strategy's update ends with it: is_changing then answers for
  // everything since the previous call returned (a closed object has no update to end).
  struct UpdateEnd {
    ZvPythonApi& owner;
    ~UpdateEnd() {
      if (owner.api) owner.api->EndUpdate();
    }
  } update_end{*this};
  const bool has_deadline = std::fabs(deadline) > 1e-6;
  // The core's wait limit: up to the deadline (a wall-clock time from time.time(), measured
  // against real time, so a mocked core clock does not turn a one-second deadline into years).
  const auto wait_limit = [&]() -> int64_t {
    if (is_backtest) return 0;
    if (!has_deadline) return default_wait_ms;
    if (deadline <= deadline_passed_at) return 0;
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const double w = (deadline - now) * 1000.0;
    if (w <= 0) {
      deadline_passed_at = std::max(deadline_passed_at, deadline);
      return 0;
    }
    if (w >= static_cast<double>(std::numeric_limits<int64_t>::max())) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(std::ceil(w));  // rounded up: a call without news ends after its deadline
  };
  // The range starts before the market's first event: the strategy's first update lands on
  // that event, so an order sent on it meets an open market.
  if (is_backtest && !backtest_stepped && options.backtest_service->GetStatus() == 2) {
    backtest_stepped = true;
    options.backtest_service->UpdateDateTime();
  }

  int64_t wait_ms = wait_limit();
  int n = 0;
  for (int wake = 0;; ++wake) {
    {
      // The wait keeps the interpreter lock on the main thread; elsewhere it lets the main thread in.
      KeepingInterpreterLock keep;
      n = core->RunOnce(wait_ms);
    }
    // A signal ends the core's wait; Ctrl+C reaches Python as KeyboardInterrupt.
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    CheckOpen();  // closed by another thread while this one waited for its turn
    if (n != 0) break;
    // A call that brought nothing leaves nothing changing (a backtest's clock step, a deadline).
    core->PublishQuietUpdate();
    if (is_backtest) break;
    RefreshSeries();  // no new ticks or bars: only the K-line tables' change flags go
    // Statuses arrive on their own thread, also while the market is quiet, and end the core's
    // wait: drain them. The wake of a message drained earlier (by get_trading_status) ends
    // one wait early: wait on once until the deadline.
    if (!trading_status_worker || trading_status_worker->statuses.empty()) return false;
    if (trading_status_worker->RunOnce() > 0) return true;
    wait_ms = wait_limit();
    if (wake == 1 || wait_ms <= 0) return false;
  }

  RefreshSeries();
  // Market-making strategies in registration order, then target-position agents in key order.
  for (const auto& strategy : market_makers) strategy->RunOnce();
  for (const auto& [key, agent] : target_pos_agents) {
    if (agent->RunOnce() < 0) throw std::runtime_error(agent->error_msg);
  }
  if (trading_status_worker) trading_status_worker->RunOnce();
  if (!is_backtest) return true;

  const auto& service = options.backtest_service;
  if (service->GetStatus() == 3) FinishBacktest();
  if (n != 0) return true;
  if (service->GetStatus() == 2) service->UpdateDateTime();
  return true;
}

void ZvPythonApi::FinishBacktest() {
  const auto core = Core();
  const auto& service = *options.backtest_service;
  for (const auto& [key, account] : accounts) {
    auto report = NewProfitReport(core, service, key, account->init_balance);
    BacktestReport(core, disable_print, report, PythonReportPrinter());
    web_gui->SendReport(report);
  }
  Close();
  throw BacktestFinished("回测结束!");
}

}  // namespace Zelvar2
