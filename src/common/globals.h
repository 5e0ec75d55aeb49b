#pragma once

// Process-wide objects built when the module is loaded.

#include <fstream>
#include <functional>
#include <string>

#include <boost/iostreams/filtering_stream.hpp>

#include "structlog/structlog.h"

namespace Zelvar2 {

// The module's logger: a copy of structlog::Logger::Root() (prefix "{").
extern structlog::Logger logger;

// The debug log file and the stream the logger writes to while a ZvApi logs to it. Detach
// the logger (structlog::SetOutput) before popping the stream's device.
extern std::ofstream g_log_file;
extern boost::iostreams::filtering_ostream g_log_stream;

// Set by the GUI while it serves; called by ShutDownServer, the SIGINT handler.
extern std::function<void(int)> ShutDownServerHandle;
void ShutDownServer(int signal);

// Address of the trading-status service: the environment variable ZELVAR2_TRADING_STATUS_URL
// when set and not empty, else kTradingStatusServer. Read at each call.
inline constexpr char kTradingStatusServer[] = "wss://localhost:8443/status";
inline constexpr char kTradingStatusUrlVariable[] = "ZELVAR2_TRADING_STATUS_URL";
std::string TradingStatusServerUrl();

}  // namespace Zelvar2
