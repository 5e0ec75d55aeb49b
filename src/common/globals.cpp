#include "common/globals.h"

#include <cstdlib>

namespace Zelvar2 {

structlog::Logger logger = structlog::Logger::Root();
std::ofstream g_log_file;
boost::iostreams::filtering_ostream g_log_stream;
std::function<void(int)> ShutDownServerHandle;

void ShutDownServer(int signal) {
  if (ShutDownServerHandle) ShutDownServerHandle(signal);
}

std::string TradingStatusServerUrl() {
  const char* url = std::getenv(kTradingStatusUrlVariable);
  return url != nullptr && *url != '\0' ? std::string(url) : std::string(kTradingStatusServer);
}

}  // namespace Zelvar2
