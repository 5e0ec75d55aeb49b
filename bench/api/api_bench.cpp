// wait_update's framework time: one live wait_update that brings one tick to one quote, minus
// the core's own cycle. The engine clock is manual, so each step is exactly one due tick and
// nothing waits; the module is registered as an embedded module of this binary.
#include <pybind11/embed.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/api_impl.h"
#include "ostrel/test_control.h"
#include "ostrel/time.h"

namespace py = pybind11;

namespace Zelvar2 {
void pybind11_init_zelvar2(py::module_& m);
}

PYBIND11_EMBEDDED_MODULE(zelvar2, m) { Zelvar2::pybind11_init_zelvar2(m); }

namespace {

using Clock = std::chrono::steady_clock;
constexpr int64_t kTickNs = 500000000;  // the live market's tick interval
constexpr int kSteps = 6000;

struct Stats {
  double median = 0, p90 = 0;
  int samples = 0;
};

Stats Summarise(std::vector<double> ns) {
  Stats s;
  s.samples = static_cast<int>(ns.size());
  if (ns.empty()) return s;
  std::sort(ns.begin(), ns.end());
  s.median = ns[ns.size() / 2];
  s.p90 = ns[ns.size() * 9 / 10];
  return s;
}

// Times `step` after each clock advance; keeps the samples where `step` reports news.
template <typename Step>
Stats Measure(Step step) {
  std::vector<double> ns;
  for (int i = 0; i < kSteps; ++i) {
    ostrel::testing::AdvanceClock(kTickNs);
    const auto t0 = Clock::now();
    const bool news = step();
    const auto t1 = Clock::now();
    if (news) ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
  }
  return Summarise(std::move(ns));
}

void Print(const char* what, const Stats& s) {
  std::printf("  %-44s median %8.0f ns  p90 %8.0f ns  (%d ticks)\n", what, s.median, s.p90, s.samples);
}

}  // namespace

int main() {
  py::scoped_interpreter interpreter;
  const std::string dir = py::module_::import("tempfile").attr("mkdtemp")().cast<std::string>();
  setenv("ZELVAR2_USERS", (dir + "/users.json").c_str(), 1);
  py::module_::import("subprocess").attr("run")(
      py::make_tuple(ZV_PYTHON, ZV_SOURCE_DIR "/tools/zvuser", "add", "bench"), py::arg("input") = "bench-pw\n",
      py::arg("text") = true, py::arg("check") = true, py::arg("capture_output") = true);

  ostrel::testing::UseManualClock(1000000000000000000LL);
  // 2022-03-01 21:00:05 at UTC+8: four hours of SHFE.cu night session ahead.
  const int64_t night = ostrel::StringToEpochNano("2022-03-01 21:00:05");
  py::object zelvar2 = py::module_::import("zelvar2");
  py::object api_obj = zelvar2.attr("ZvApi")(py::arg("auth") = "bench,bench-pw", py::arg("disable_print") = true,
                                             py::arg("_mock_date_time") = night);
  auto& api = api_obj.cast<Zelvar2::ZvPythonApi&>();
  py::object quote = api_obj.attr("get_quote")("SHFE.cu2204");
  py::object wait_update = api_obj.attr("wait_update");
  auto core = api.api;
  const std::string first_time = py::str(quote.attr("datetime"));

  std::printf("one live wait_update bringing one tick to one quote:\n");
  const Stats core_only = Measure([&] { return core->RunOnce(0) > 0; });
  const Stats direct = Measure([&] { return api.RunOnce(0.0); });
  const Stats python = Measure([&] { return wait_update().cast<bool>(); });
  Print("core cycle alone (ostrel::ZvApi::RunOnce)", core_only);
  Print("ZvPythonApi::RunOnce (C++)", direct);
  Print("api.wait_update() through Python", python);
  std::printf("  framework time (median, core excluded): C++ %.0f ns, through Python %.0f ns\n",
              direct.median - core_only.median, python.median - core_only.median);
  std::printf("  quote moved from %s to %s\n", first_time.c_str(), py::str(quote.attr("datetime")).cast<std::string>().c_str());
  api.Close();
  return 0;
}
