/*
 * Checks the shared helpers: time text fixed at UTC+8 whatever TZ says, NowAsString in local time,
 * the process id and executable directory, symbol trimming, double comparison and UTF-8 repair. It
 * also checks the module globals as they stand after load, and the trading-status URL read from an
 * environment variable.
 */
#include "common/common.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>
#include <utility>

#include "common/field_mapping.h"
#include "common/globals.h"
#include "support/tz_guard.h"

namespace {

using zvtest::TzGuard;

TEST(CommonHelpers, TimeTextsAtUtcPlus8WhateverTz) {
  // London is set so that any result computed in local time would differ from the UTC+8 output
  // expected.
  TzGuard tz("Europe/London");
  const std::tuple<int64_t, const char*, const char*> cases[] = {
      {1646098205000123456, "2022-03-01 09:30:05.000123", "2022-03-01"},
      {0, "1970-01-01 08:00:00.000000", "1970-01-01"},
      {57599999999999, "1970-01-01 23:59:59.999999", "1970-01-01"},
      {57600000000000, "1970-01-02 00:00:00.000000", "1970-01-02"},
      {-28800000000001, "1969-12-31 23:59:59.999999", "1969-12-31"},
  };
  // Times floor to the microsecond. -28800000000001 ns is one nanosecond before local midnight of
  // 1970-01-01, so it prints 23:59:59.999999 on the day before. 57600 s after the epoch is 16:00
  // UTC, which is midnight at UTC+8.
  for (const auto& [ns, human, date] : cases) {
    EXPECT_EQ(EpochNanoToHumanTime(ns), human) << ns;
    EXPECT_EQ(GetDateStr(ns), date) << ns;
  }
}

TEST(CommonHelpers, NowAsStringUsesLocalTime) {
  TzGuard tz("Asia/Tokyo");
  const std::string text = NowAsString();
  // Fourteen digits and one trailing space are expected, with the local date in the first eight.
  ASSERT_TRUE(std::regex_match(text, std::regex(R"(\d{14} )"))) << '"' << text << '"';
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char day[16];
  std::strftime(day, sizeof day, "%Y%m%d", &local);
  EXPECT_EQ(text.substr(0, 8), day);  // may fail only across midnight
}

TEST(CommonHelpers, ProcessAndExecutable) {
  EXPECT_EQ(GetPID(), getpid());
  const auto dir = exe_path();
  EXPECT_TRUE(dir.is_absolute()) << dir;
  // The test binary, named test_common, must be in the directory exe_path returns.
  EXPECT_TRUE(std::filesystem::exists(dir / "test_common")) << dir;
}

TEST(CommonHelpers, TrimSymbol) {
  EXPECT_EQ(TrimSymbol("SHFE.cu2201"), "SHFE_cu2201");
  EXPECT_EQ(TrimSymbol("KQ.m@SHFE.cu"), "KQ_m_SHFE_cu");
  EXPECT_EQ(TrimSymbol("..@@"), "____");
  EXPECT_EQ(TrimSymbol("cu2201"), "cu2201");
  EXPECT_EQ(TrimSymbol(""), "");
}

TEST(CommonHelpers, DoubleEqual) {
  // A difference of 9e-7 counts as equal and 2e-6 does not; NaN is never equal, even to itself.
  EXPECT_TRUE(DoubleEqual(1.0, 1.0000009));
  EXPECT_FALSE(DoubleEqual(1.0, 1.000002));
  EXPECT_FALSE(DoubleEqual(0.0, 0.000001));  // the bound itself does not count
  EXPECT_TRUE(DoubleEqual(-3.5, -3.5));
  EXPECT_FALSE(DoubleEqual(std::nan(""), std::nan("")));
}

TEST(CommonHelpers, ValidUtf8ReplacesWhatIsNotUtf8AsPythonDoes) {
  // Each maximal part of a sequence that cannot be completed becomes one U+FFFD.
  const std::string r = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"\xE4\xB8\xAD\xE4\xBF\xA1", "\xE4\xB8\xAD\xE4\xBF\xA1"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"url \xFF\xFE", "url " + r + r},
      {"a\xE4\xB8", "a" + r},
      {"\xE4\xB8" "b", r + "b"},
      {"\xF0\x9F\x98\xE4\xB8\xAD", r + "\xE4\xB8\xAD"},
      {"\x80", r},
      {"\xC0\xAF", r + r},                  // overlong
      {"\xE0\x80\x80", r + r + r},          // overlong
      {"\xED\xA0\x80", r + r + r},          // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  // A truncated lead sequence becomes one U+FFFD. In the overlong, surrogate and out-of-range
  // cases, each byte becomes one U+FFFD. The embedded NUL is kept, which is why those strings are
  // built with an explicit length of 3.
  for (const auto& [text, valid] : cases) EXPECT_EQ(ValidUtf8(text), valid) << text;
}

TEST(StartupGlobals, StateAfterLoad) {
  EXPECT_STREQ(Zelvar2::g_direction_mapping.Name(ostrel::future::Direction::SELL), "SELL");
  // With no handle set, ShutDownServer must not throw.
  EXPECT_FALSE(static_cast<bool>(Zelvar2::ShutDownServerHandle));
  EXPECT_NO_THROW(Zelvar2::ShutDownServer(2));
  EXPECT_FALSE(Zelvar2::g_log_file.is_open());
  EXPECT_TRUE(Zelvar2::g_log_stream.empty());

  // The module logger writes to standard error at Info, with the root prefix "{".
  testing::internal::CaptureStderr();
  // Only the Info line appears, since Debug is below the logger's level; the time field follows
  // the fields given.
  Zelvar2::logger.With("level", "info").With("msg", "ready").Emit(structlog::LogLevel::Info);
  Zelvar2::logger.With("msg", "hidden").Emit(structlog::LogLevel::Debug);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_match(err, std::regex(R"(\{"level":"info","msg":"ready","time":"[^"]+"\}\n)"))) << err;
}

TEST(StartupGlobals, ShutDownServerCallsTheHandle) {
  int got = 0;
  Zelvar2::ShutDownServerHandle = [&](int signal) { got = signal; };
  Zelvar2::ShutDownServer(2);
  // The handle is cleared before the check, so the lambda, which refers to the local got, does not
  // outlive it and later tests see no handle.
  Zelvar2::ShutDownServerHandle = nullptr;
  EXPECT_EQ(got, 2);
}

TEST(StartupGlobals, TradingStatusServerSetting) {
  // When unset, the localhost default is used; a set value is used as is; an empty value is
  // treated like no value and gives kTradingStatusServer.
  unsetenv(Zelvar2::kTradingStatusUrlVariable);
  EXPECT_EQ(Zelvar2::TradingStatusServerUrl(), "wss://localhost:8443/status");
  setenv(Zelvar2::kTradingStatusUrlVariable, "wss://127.0.0.1:4443/status", 1);
  EXPECT_EQ(Zelvar2::TradingStatusServerUrl(), "wss://127.0.0.1:4443/status");
  setenv(Zelvar2::kTradingStatusUrlVariable, "", 1);
  EXPECT_EQ(Zelvar2::TradingStatusServerUrl(), Zelvar2::kTradingStatusServer);
  unsetenv(Zelvar2::kTradingStatusUrlVariable);
}

}  // namespace
