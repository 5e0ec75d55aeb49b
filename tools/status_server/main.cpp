// zv_status_server: our trading-status service, for tests and local use.
//
//   zv_status_server --cert FILE --key FILE [--host 127.0.0.1] [--port 0] [--scripted]
//                    [--time EPOCH_NS] [--interval-ms 1000]
//
// Prints "listening <port>", then one line per event (see status_server.h). Reads commands
// from standard input, one a line: "push <text>" sends the text to every session, "drop"
// closes every session; end of input stops the server.

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>

#include "status_server.h"

namespace {

int Usage() {
  std::cerr << "usage: zv_status_server --cert FILE --key FILE [--host H] [--port N] [--scripted] "
               "[--time EPOCH_NS] [--interval-ms N]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  zvtools::StatusServerOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--scripted") {
      options.market = false;
    } else if (arg == "--cert" && has_value) {
      options.cert_file = argv[++i];
    } else if (arg == "--key" && has_value) {
      options.key_file = argv[++i];
    } else if (arg == "--host" && has_value) {
      options.host = argv[++i];
    } else if (arg == "--port" && has_value) {
      options.port = static_cast<uint16_t>(std::atoi(argv[++i]));
    } else if (arg == "--time" && has_value) {
      options.fixed_time_ns = std::atoll(argv[++i]);
    } else if (arg == "--interval-ms" && has_value) {
      options.interval_ms = std::atoll(argv[++i]);
    } else {
      return Usage();
    }
  }
  if (options.cert_file.empty() || options.key_file.empty()) return Usage();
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
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.rfind("push ", 0) == 0) {
        server.Push(line.substr(5));
      } else if (line == "drop") {
        server.DropAll();
      }
    }
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
