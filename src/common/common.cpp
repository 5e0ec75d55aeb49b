#include "common/common.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "ostrel/time.h"

std::string EpochNanoToHumanTime(int64_t epoch_nano) {
  const ostrel::LocalDateTime t = ostrel::EpochNanoToLocalDateTime(epoch_nano, 8);
  char text[64];  // ample for any int fields
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%06d", t.tm.tm_year + 1900, t.tm.tm_mon + 1,
                t.tm.tm_mday, t.tm.tm_hour, t.tm.tm_min, t.tm.tm_sec, static_cast<int>(t.nano / 1000));
  return text;
}

std::string GetDateStr(int64_t epoch_nano) {
  const ostrel::LocalDateTime t = ostrel::EpochNanoToLocalDateTime(epoch_nano, 8);
  char text[64];  // ample for any int fields
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", t.tm.tm_year + 1900, t.tm.tm_mon + 1, t.tm.tm_mday);
  return text;
}

std::string NowAsString() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  char text[100];
  const size_t n = std::strftime(text, sizeof text, "%Y%m%d%H%M%S ", &local);
  return std::string(text, n);
}

pid_t GetPID() { return getpid(); }

std::filesystem::path exe_path() {
  char target[1024];
  const ssize_t n = readlink("/proc/self/exe", target, sizeof target);
  const std::string text = n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
  return std::filesystem::path(text).parent_path();
}

std::string TrimSymbol(std::string symbol) {
  for (char& c : symbol) {
    if (c == '.' || c == '@') c = '_';
  }
  return symbol;
}

bool DoubleEqual(double a, double b) { return std::fabs(a - b) < 0.000001; }

void RefuseNulInId(const std::string& id, const char* name) {
  if (id.find('\0') != std::string::npos) throw std::invalid_argument(std::string(name) + " must not hold a NUL character");
}
