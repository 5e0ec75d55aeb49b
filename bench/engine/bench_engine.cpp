// Commands submitted between two cycles: 10,000 requests, then one cycle that answers them all,
// repeated; the time of the requests alone is what a strategy sending a burst pays.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "ostrel/service.h"

namespace {

using Clock = std::chrono::steady_clock;

// Shared by CommandCodes and every UserCommand built in main, so the engine hands each request to
// Answering.
constexpr int32_t kCode = 900;

// Finishes every command at once.
class Answering : public ostrel::Service {
 public:
  std::string Name() const override { return "answering"; }
  std::vector<int32_t> CommandCodes() const override { return {kCode}; }
  void OnCommand(ostrel::CycleContext& ctx, const std::shared_ptr<ostrel::UserCommand>& command) override {
    // Each command is finished with code 0 inside the cycle that first sees it, so one cycle
    // answers the whole burst.
    ctx.Finish(command, 0);
  }
};

// Gives nanoseconds as a double; the callers divide by 1e6 to record milliseconds.
double Ns(Clock::duration d) { return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()); }

}  // namespace

int main() {
  constexpr int kRequests = 10000;
  constexpr int kRounds = 30;
  ostrel::engine::Engine engine(ostrel::ZvApiOptions{}, nullptr);
  engine.AddService(std::make_shared<Answering>());
  // One cycle runs before any timing, so the timed rounds start on an engine that has already run.
  engine.RunOnce(0);

  std::vector<double> submit_ms, cycle_ms;
  std::vector<std::shared_ptr<ostrel::UserCommand>> commands(kRequests);
  for (int round = 0; round < kRounds; ++round) {
    // Every round makes new commands, because the previous round's are already finished.
    for (auto& c : commands) c = std::make_shared<ostrel::UserCommand>(kCode);
    const auto t0 = Clock::now();
    for (const auto& c : commands) engine.Request(c);
    const auto t1 = Clock::now();
    engine.RunOnce(0);
    const auto t2 = Clock::now();
    for (const auto& c : commands) {
      // State 2 is what the check takes as finished; a command left in any other state makes the
      // run exit with 1 instead of reporting times.
      if (c->state != 2) {
        std::printf("a command was not finished\n");
        return 1;
      }
    }
    submit_ms.push_back(Ns(t1 - t0) / 1e6);
    cycle_ms.push_back(Ns(t2 - t1) / 1e6);
  }
  std::sort(submit_ms.begin(), submit_ms.end());
  std::sort(cycle_ms.begin(), cycle_ms.end());
  std::printf("%d requests between two cycles, %d rounds\n", kRequests, kRounds);
  // With 30 sorted rounds the median is index 15; the per-request figure is milliseconds × 1e6 /
  // 10,000, so 1.5 ms becomes 150 ns per request.
  std::printf("requests: best %.3f ms, median %.3f ms (%.1f ns/request at the median)\n", submit_ms.front(),
              submit_ms[kRounds / 2], submit_ms[kRounds / 2] * 1e6 / kRequests);
  std::printf("the cycle that answers them: best %.3f ms, median %.3f ms\n", cycle_ms.front(), cycle_ms[kRounds / 2]);
  return 0;
}
