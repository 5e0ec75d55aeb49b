// zv_status_server: our trading-status service, for tests and local use.
//
//   zv_status_server --cert FILE --key FILE [--host 127.0.0.1] [--port 0] [--scripted]
//                    [--time EPOCH_NS] [--interval-ms 1000]
//
// Prints "listening <port>", then one line per event (see status_server.h), and serves until
// SIGINT or SIGTERM. With --scripted it serves nothing by itself and reads commands from
// standard input instead, one a line: "push <text>" sends the text to every session, "drop"
// closes every session; end of input stops the server.

#include <signal.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <mutex>
#include <string>

#include "status_server.h"

namespace {

int Usage() {
  std::cerr << "usage: zv_status_server --cert FILE --key FILE [--host H] [--port N] [--scripted] "
               "[--time EPOCH_NS] [--interval-ms N]\n";
  return 2;
}

// The whole of `text` as a decimal integer in [min, max].
bool ParseInteger(const std::string& text, long long min, long long max, long long* out) {
  if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-')) return false;
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || value < min || value > max) return false;
  *out = value;
  return true;
}

int BadValue(const std::string& option, const std::string& value, const std::string& wanted) {
  std::cerr << "zv_status_server: " << option << " needs " << wanted << ", not '" << value << "'\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  zvtools::StatusServerOptions options;
  bool scripted = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--scripted") {
      scripted = true;
      options.market = false;
    } else if (arg == "--cert" && has_value) {
      options.cert_file = argv[++i];
    } else if (arg == "--key" && has_value) {
      options.key_file = argv[++i];
    } else if (arg == "--host" && has_value) {
      options.host = argv[++i];
    } else if ((arg == "--port" || arg == "--time" || arg == "--interval-ms") && has_value) {
      const std::string value = argv[++i];
      long long number = 0;
      if (arg == "--port") {
        if (!ParseInteger(value, 0, 65535, &number)) return BadValue(arg, value, "a port from 0 to 65535");
        options.port = static_cast<uint16_t>(number);
      } else if (arg == "--time") {
        if (!ParseInteger(value, 0, std::numeric_limits<long long>::max(), &number)) {
          return BadValue(arg, value, "nanoseconds since the epoch");
        }
        options.fixed_time_ns = number;
      } else {
        if (!ParseInteger(value, 0, 86400000, &number)) {
          return BadValue(arg, value, "milliseconds from 0 to 86400000");
        }
        options.interval_ms = number;
      }
    } else {
      return Usage();
    }
  }
  if (options.cert_file.empty() || options.key_file.empty()) return Usage();
  // Blocked before the server's threads start, so that they inherit the mask and only sigwait
  // below receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  if (!scripted) pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::mutex out_mutex;
  try {
    zvtools::StatusServer server(options, [&out_mutex](const std::string& event) {
      std::lock_guard<std::mutex> lock(out_mutex);
      std::cout << event << std::endl;
    });
    {
      std::lock_guard<std::mutex> lock(out_mutex);
      std::cout << "listening " << server.port() << std::endl;
    }
    if (scripted) {
      std::string line;
      while (std::getline(std::cin, line)) {
        if (line.rfind("push ", 0) == 0) {
          server.Push(line.substr(5));
        } else if (line == "drop") {
          server.DropAll();
        }
      }
    } else {
      int signal_number = 0;
      sigwait(&stop_signals, &signal_number);
    }
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
