#pragma once

// Our wss status server in process, with test certificates made by openssl for this binary.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "status_server.h"
#include "support/slowdown.h"

namespace zvtest {

// Folder of ca.pem, server.pem/key, wronghost.pem/key, rogue.pem/key (make_test_certs.sh).
inline const std::string& CertDir() {
  static const std::string dir = [] {
    char path[] = "/tmp/zv_certs_XXXXXX";
    if (mkdtemp(path) == nullptr) throw std::runtime_error("mkdtemp failed");
    const std::string command =
        std::string("sh ") + ZV_SOURCE_DIR + "/tests/support/make_test_certs.sh " + path + " >/dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("make_test_certs.sh failed");
    return std::string(path);
  }();
  return dir;
}

// Events from another thread; waits end when the condition holds, bounded (`ms` is the limit of
// the plain build, scaled under a sanitizer). Each event's count is kept as it arrives: a wait for
// the 10,000th of one asks at every event, and walking the log each time took minutes under TSan.
class EventLog {
 public:
  void Add(const std::string& event) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(event);
      ++counts_[event];
    }
    changed_.notify_all();
  }
  std::vector<std::string> All() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  size_t Count(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = counts_.find(event);
    return it == counts_.end() ? 0 : it->second;
  }
  size_t CountPrefix(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(std::count_if(events_.begin(), events_.end(),
                                             [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }));
  }
  bool WaitFor(const std::function<bool()>& done, int ms = 10000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ScaledMs(ms)), [&] {
      lock.unlock();
      const bool ok = done();
      lock.lock();
      return ok;
    });
  }
  bool WaitCount(const std::string& event, size_t n, int ms = 10000) {
    return WaitFor([&] { return Count(event) >= n; }, ms);
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
    counts_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  std::map<std::string, size_t> counts_;
};

struct TestServer {
  explicit TestServer(const std::string& leaf = "server", uint16_t port = 0, bool market = false,
                      int64_t time_ns = 0) {
    zvtools::StatusServerOptions options;
    options.cert_file = CertDir() + "/" + leaf + ".pem";
    options.key_file = CertDir() + "/" + leaf + ".key";
    options.port = port;
    options.market = market;
    options.fixed_time_ns = time_ns;
    options.show_credentials = true;  // the tests check the token a client sends
    server = std::make_unique<zvtools::StatusServer>(options, [this](const std::string& e) { log.Add(e); });
  }
  std::string Url() const { return "wss://localhost:" + std::to_string(server->port()) + "/status"; }

  EventLog log;
  std::unique_ptr<zvtools::StatusServer> server;
};

}  // namespace zvtest
