// Refused counter logins: an unknown account against a wrong password, through the core, with
// the iteration count tools/zvuser writes. The two medians should match: the time of a refusal
// must not tell which accounts exist.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "identity/credential_store.h"
#include "ostrel/time.h"
#include "ostrel/zv_api.h"
#include "record_store/commands.h"
#include "trading/counter_users.h"

namespace {

// Converts a steady-clock span to fractional milliseconds.
double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes v by value so sorting leaves the caller's samples in order; for an even count it returns
// the upper middle, and v must be non-empty, which rounds >= 1 ensures.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // A missing argument gives 21 rounds; a non-numeric or non-positive one gives 1.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
  namespace fs = std::filesystem;
  // The directory is named by process id so parallel runs never share a users file, and is made
  // owner-only before the file is written.
  const fs::path dir = fs::temp_directory_path() / ("zv_bench_login_" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::owner_all);
  const fs::path users = dir / "users.json";
  // Only counter account c001 under broker 9999 exists, with password "cpw" and the default
  // iteration count; c404 is absent, so the two kinds of refusal differ only in whether the
  // account exists.
  std::ofstream(users) << "{\"version\":1,\"users\":{},\"counters\":{\"ctp\":{\"9999\":{\"c001\":"
                       << countertest::CounterEntry("cpw", "app1", "auth1", ostrel::identity::kDefaultIterations)
                       << "}}}}";
  fs::permissions(users, fs::perms::owner_read | fs::perms::owner_write);
  // Set before the core is created below.
  setenv("ZELVAR2_USERS", users.c_str(), 1);

  ostrel::MockDateTime(ostrel::StringToEpochNano("2024-06-12 10:00:00"));
  auto core = ostrel::ZvApi::Create(ostrel::ZvApiOptions{}, nullptr);
  int serial = 0;
  // Sends one login, times the synchronous request, and exits with 1 when result_code is 0, since
  // an accepted login is no refusal to time.
  auto refusal = [&](const std::string& account, const std::string& password) {
    auto login = std::make_shared<ostrel::future::ReqLogin>();
    // ++serial gives each request its own user key, so no login reuses an earlier session.
    login->user_key = "bench" + std::to_string(++serial);
    login->backend = 0;
    login->broker_id = login->counter_broker_id = "9999";
    login->user_name = account;
    login->password = password;
    login->app_id = "app1";
    login->auth_code = "auth1";
    login->front_urls = {""};
    const auto start = std::chrono::steady_clock::now();
    ostrel::SyncRequest(core, login);
    const double ms = Ms(std::chrono::steady_clock::now() - start);
    if (login->result_code == 0) {
      std::fprintf(stderr, "login of %s was not refused\n", account.c_str());
      std::exit(1);
    }
    return ms;
  };
  // Not recorded, so first-call setup costs stay out of both medians.
  refusal("c404", "bad");  // warm-up
  std::vector<double> unknown, wrong;
  for (int i = 0; i < rounds; ++i) {  // interleaved, so drift of the machine hits both alike
    unknown.push_back(refusal("c404", "bad"));
    wrong.push_back(refusal("c001", "bad"));
  }
  // The core is stopped before its users file is removed.
  core->Stop();
  fs::remove_all(dir);
  std::printf("refused counter logins, %d iterations, median of %d:\n", ostrel::identity::kDefaultIterations, rounds);
  std::printf("  unknown account  %8.2f ms\n", Median(unknown));
  std::printf("  wrong password   %8.2f ms\n", Median(wrong));
  return 0;
}
