/*
 * Checks structlog, a JSON-lines logger with one process-wide output stream and one global level
 * filter. A Logger from Logger::Root gathers key/value pairs with With, and Emit writes them as
 * one object line with a trailing "time" field, then clears them. Clone moves the pending fields
 * into a fixed prefix for later records. The fixture captures output in a string stream and masks
 * the time, and One extracts the JSON text of one value. The tests cover value encodings,
 * escaping, the +08:00 time text, and that failing, empty or shared streams neither throw nor mix
 * lines.
 */
#include "structlog/structlog.h"

#include <gtest/gtest.h>

#include <boost/iostreams/device/back_inserter.hpp>
#include <boost/iostreams/filtering_stream.hpp>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include "support/tz_guard.h"

namespace {

using structlog::JsonRawMessage;
using structlog::Logger;
using structlog::LogLevel;
using structlog::TimePoint;

// Builds a TimePoint the given number of nanoseconds after the clock's epoch.
TimePoint At(int64_t ns) { return TimePoint(std::chrono::nanoseconds(ns)); }

// Captures the process-wide output in a string stream; restores standard error and Info.
class StructlogTest : public ::testing::Test {
 protected:
  // Output and level are global, so TearDown restores standard error and Info to keep other tests
  // unaffected.
  void SetUp() override {
    structlog::SetOutput(&out_);
    structlog::SetLevel(LogLevel::Info);
  }
  void TearDown() override {
    structlog::SetOutput(&std::cerr);
    structlog::SetLevel(LogLevel::Info);
  }
  // The captured lines with every "time" value replaced by T.
  std::string Lines() {
    // Only the +08:00 form with nine fraction digits is masked; any other time text stays and
    // breaks the comparison.
    static const std::regex time(R"("time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{9}\+08:00")");
    return std::regex_replace(out_.str(), time, R"("time":T)");
  }
  // The JSON text of one value, as With writes it.
  template <class V>
  std::string One(const V& v) {
    // Emits a record holding only "v", clears out_ so each call sees one line, then cuts off the
    // fixed head and the masked time tail.
    Logger l = Logger::Root();
    l.With("v", v).Emit(LogLevel::Info);
    std::string line = Lines();
    out_.str("");
    const std::string head = R"({"v":)", tail = ",\"time\":T}\n";
    EXPECT_EQ(line.compare(0, head.size(), head), 0) << line;
    EXPECT_GE(line.size(), head.size() + tail.size());
    return line.substr(head.size(), line.size() - head.size() - tail.size());
  }
  std::ostringstream out_;
};

// Keys appear in With order with time last, a logger with no fields writes only time, and UTF-8
// text is not escaped.
TEST_F(StructlogTest, RecordLayout) {
  Logger l = Logger::Root();
  l.Emit(LogLevel::Info);
  l.With("level", "info").With("msg", "合约信息订阅完成.").Emit(LogLevel::Info);
  l.With("os", std::string("linux")).With("n", 3).With("ok", true).Emit(LogLevel::Info);
  EXPECT_EQ(Lines(),
            "{\"time\":T}\n"
            "{\"level\":\"info\",\"msg\":\"合约信息订阅完成.\",\"time\":T}\n"
            "{\"os\":\"linux\",\"n\":3,\"ok\":true,\"time\":T}\n");
}

TEST_F(StructlogTest, LevelsAndFiltering) {
  Logger l = Logger::Root();
  l.With("msg", "dropped").Emit(LogLevel::Debug);  // Debug > Info: not written, fields dropped
  l.With("msg", "error").Emit(LogLevel::Error);
  // With the level at Panic, the Fatal record is dropped and the Panic record written.
  structlog::SetLevel(LogLevel::Panic);
  l.With("msg", "fatal").Emit(LogLevel::Fatal);
  l.With("msg", "panic").Emit(LogLevel::Panic);
  structlog::SetLevel(LogLevel::Debug);
  l.With("msg", "debug").Emit(LogLevel::Debug);
  // A null output discards records without error; the next SetOutput starts writing again.
  structlog::SetOutput(nullptr);
  l.With("msg", "nowhere").Emit(LogLevel::Panic);
  structlog::SetOutput(&out_);
  l.With("msg", "back").Emit(LogLevel::Info);
  EXPECT_EQ(Lines(),
            "{\"msg\":\"error\",\"time\":T}\n"
            "{\"msg\":\"panic\",\"time\":T}\n"
            "{\"msg\":\"debug\",\"time\":T}\n"
            "{\"msg\":\"back\",\"time\":T}\n");
}

TEST_F(StructlogTest, ContextFieldsThroughClone) {
  Logger source = Logger::Root();
  // Clone takes the pending fields from source into its own prefix, so source's later record holds
  // only "b".
  Logger clone = source.With("svc", "md").With("id", 7).Clone();
  clone.With("msg", "a").Emit(LogLevel::Info);
  clone.Emit(LogLevel::Info);
  source.With("msg", "b").Emit(LogLevel::Info);
  Logger copy = clone;  // copies carry the prefix and pending fields
  copy.With("x", 1);
  Logger copy2 = copy;
  copy2.Emit(LogLevel::Info);
  // The grandchild's prefix is clone's prefix plus sub; sub no longer sits on clone, as the "d"
  // line shows.
  Logger grandchild = clone.With("sub", "q").Clone();
  grandchild.With("msg", "c").Emit(LogLevel::Info);
  clone.With("msg", "d").Emit(LogLevel::Info);
  EXPECT_EQ(Lines(),
            "{\"svc\":\"md\",\"id\":7,\"msg\":\"a\",\"time\":T}\n"
            "{\"svc\":\"md\",\"id\":7,\"time\":T}\n"
            "{\"msg\":\"b\",\"time\":T}\n"
            "{\"svc\":\"md\",\"id\":7,\"x\":1,\"time\":T}\n"
            "{\"svc\":\"md\",\"id\":7,\"sub\":\"q\",\"msg\":\"c\",\"time\":T}\n"
            "{\"svc\":\"md\",\"id\":7,\"msg\":\"d\",\"time\":T}\n");
}

TEST_F(StructlogTest, StringEscapes) {
  EXPECT_EQ(One("q\"b\\t\t\x01é/\x7F"), "\"q\\\"b\\\\t\\t\\u0001é/\x7F\"");
  // Every control byte, through the counted form.
  std::string controls;
  for (int c = 1; c < 0x20; ++c) controls += static_cast<char>(c);
  EXPECT_EQ(One(controls),
            "\"\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000B\\f\\r\\u000E\\u000F"
            "\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001A\\u001B\\u001C"
            "\\u001D\\u001E\\u001F\"");
  // The NUL-terminated form gives the same text, also over many 32-byte pieces.
  const std::string quotes(1000, '"');
  // Every quote doubles in length, so the 1000-quote text spans many pieces and every piece needs
  // escaping.
  const std::string escaped = "\"" + [&] {
    std::string s;
    for (size_t i = 0; i < quotes.size(); ++i) s += "\\\"";
    return s;
  }() + "\"";
  EXPECT_EQ(One(quotes.c_str()), escaped);
  EXPECT_EQ(One(quotes), escaped);
  EXPECT_EQ(One(controls.c_str()), One(controls));
  // 64 bytes end exactly on a piece boundary, where the NUL lies in the next piece.
  std::string exact(64, 'a');  // a multiple of the piece size
  EXPECT_EQ(One(exact.c_str()), "\"" + exact + "\"");
  // NUL ends a text; a NUL char is "".
  EXPECT_EQ(One(std::string("ab\0cd", 5)), "\"ab\"");
  EXPECT_EQ(One('\0'), "\"\"");
  EXPECT_EQ(One('"'), "\"\\\"\"");
  char buf[] = "xy";
  EXPECT_EQ(One(buf), "\"xy\"");
  const char arr[4] = {'a', 'b', 'c', 'd'};  // an array writes its first N-1 bytes
  EXPECT_EQ(One(arr), "\"abc\"");
  // Keys are escaped the same way.
  Logger l = Logger::Root();
  l.With(std::string("k\""), 1).With("k\n", 2).Emit(LogLevel::Info);
  EXPECT_EQ(Lines(), "{\"k\\\"\":1,\"k\\n\":2,\"time\":T}\n");
}

TEST_F(StructlogTest, RawJson) {
  const std::string raw = "{\"a\":\n[1,\n2]}";
  // Raw JSON is copied as is except that newline bytes are dropped, so the record stays on one
  // line.
  EXPECT_EQ(One(JsonRawMessage<std::string>(raw)), "{\"a\":[1,2]}");
  const char* craw = "[\"x\",\n\"y\"]";
  EXPECT_EQ(One(JsonRawMessage<const char*>(craw)), "[\"x\",\"y\"]");
  std::string long_raw;
  // 100 repeats make the raw text longer than one piece.
  for (int i = 0; i < 100; ++i) long_raw += "1,\n";
  long_raw = "[" + long_raw + "0]";
  const char* p = long_raw.c_str();
  std::string expect;
  for (char c : long_raw)
    if (c != '\n') expect += c;
  EXPECT_EQ(One(JsonRawMessage<const char*>(p)), expect);
}

TEST_F(StructlogTest, Integers) {
  // 99 and 100 sit on the two- and three-digit border; ULONG_MAX shows unsigned values are written
  // without a sign.
  EXPECT_EQ(One(0), "0");
  EXPECT_EQ(One(-1), "-1");
  EXPECT_EQ(One(static_cast<short>(-32768)), "-32768");
  EXPECT_EQ(One(INT_MAX), "2147483647");
  EXPECT_EQ(One(LONG_MIN), "-9223372036854775808");
  EXPECT_EQ(One(LONG_MAX), "9223372036854775807");
  EXPECT_EQ(One(ULONG_MAX), "18446744073709551615");
  EXPECT_EQ(One(10UL), "10");
  EXPECT_EQ(One(99), "99");
  EXPECT_EQ(One(100), "100");
  EXPECT_EQ(One(false), "false");
}

TEST_F(StructlogTest, Doubles) {
  // Finite values print with at most twelve decimals, trailing zeros trimmed to one; anything
  // under half the last digit prints "0.0" without a sign. Integer parts past the signed 64-bit
  // range switch to exponent form, NaN becomes the string "-", and the infinities become strings.
  const std::pair<double, const char*> cases[] = {
      {0.0, "0.0"},
      {-0.0, "0.0"},
      {1.0, "1.0"},
      {3, "3.0"},
      {100, "100.0"},
      {1.5, "1.5"},
      {-1.25, "-1.25"},
      {0.1 + 0.2, "0.3"},
      {1.0 / 3, "0.333333333333"},
      {2.0 / 3, "0.666666666667"},
      {1e-13, "0.0"},
      {-1e-13, "0.0"},
      {-2e-12, "-0.000000000002"},
      {-0.5, "-0.5"},
      {123456.789, "123456.789000000004"},
      {1e18, "1000000000000000000.0"},
      {std::nan(""), "\"-\""},
      // Beyond the table: integer parts past 64 bits and the infinities stay valid JSON.
      {-1099511627776.000244140625, "-1099511627776.000244140625"},
      {-9223372036854774784.0, "-9223372036854774784.0"},
      {1e19, "1e+19"},
      {-1.7976931348623157e308, "-1.7976931348623157e+308"},
      {INFINITY, "\"inf\""},
      {-INFINITY, "\"-inf\""},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(One(v), text) << v;
  // The float is widened to double; 0.25 is exact, so it prints as written.
  EXPECT_EQ(One(0.25f), "0.25");
}

TEST_F(StructlogTest, DoubleFormatterPrecisions) {
  // DoubleFmt(buf, value, decimals, trim) rounds halves away from zero (2.5 gives 3, -2.5 gives
  // -3); trim drops trailing zeros, and -0.004 at two places rounds to zero and loses its sign,
  // unlike -0.006.
  struct Case {
    double v;
    uint8_t p;
    bool trim;
    const char* text;
  } cases[] = {
      {2.5, 0, true, "3"},     {-2.5, 0, false, "-3"},  {1.25, 2, false, "1.25"}, {1.2, 4, false, "1.2000"},
      {1.2, 4, true, "1.2"},   {0.0, 3, false, "0.000"}, {-0.004, 2, false, "0.00"}, {-0.006, 2, true, "-0.01"},
  };
  for (const auto& c : cases) {
    structlog::FastBuffer buf;
    structlog::DoubleFmt(buf, c.v, c.p, c.trim);
    EXPECT_EQ(std::string(buf.get(), buf.size()), c.text) << c.v << " p" << int(c.p);
  }
}

// Sets TZ for one test and restores it.
using zvtest::TzGuard;

TEST_F(StructlogTest, TimeTextAtPlus8WhateverTz) {
  // The expected text does not change with TZ, so the time is formatted at a fixed eight-hour
  // offset, not in the local zone.
  TzGuard tz("America/Los_Angeles");
  EXPECT_EQ(One(At(1646098205000123456)), "\"2022-03-01T09:30:05.000123456+08:00\"");
  EXPECT_EQ(One(At(1646098205999999999)), "\"2022-03-01T09:30:05.999999999+08:00\"");  // same second, cached
  EXPECT_EQ(One(At(1646098206000000000)), "\"2022-03-01T09:30:06.000000000+08:00\"");  // next second
  EXPECT_EQ(One(At(1646098205000000001)), "\"2022-03-01T09:30:05.000000001+08:00\"");  // back again
  // 57600 s is 16 hours, and adding 8 hours lands exactly on the next midnight.
  EXPECT_EQ(One(At(57600000000000)), "\"1970-01-02T00:00:00.000000000+08:00\"");       // 16:00 UTC
  EXPECT_EQ(One(At(0)), "\"1970-01-01T08:00:00.000000000+08:00\"");
  EXPECT_EQ(One(At(951868799123456789)), "\"2000-03-01T07:59:59.123456789+08:00\"");
  EXPECT_EQ(One(At(4102415999000000000)), "\"2099-12-31T23:59:59.000000000+08:00\"");

  // The record's own time is now, at +08:00.
  Logger l = Logger::Root();
  const auto before = std::chrono::system_clock::now();
  l.Emit(LogLevel::Info);
  const std::string line = out_.str();
  // The record's time text has a fixed width, so the line must match a sample line's length.
  ASSERT_EQ(line.size(), std::string("{\"time\":\"2022-03-01T09:30:05.000123456+08:00\"}\n").size());
  // Today's date at +08:00 from the clock read before Emit; after the 9 characters of {"time":"
  // the next 10 are the date.
  const time_t secs = std::chrono::system_clock::to_time_t(before) + 8 * 3600;
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char day[16];
  std::strftime(day, sizeof day, "%Y-%m-%d", &tm);
  EXPECT_EQ(line.substr(9, 10), day) << line;  // may fail only across midnight
}

// A stream buffer that refuses every byte.
struct FailingBuf : std::streambuf {
  // Returning eof makes each write fail and set badbit, which the exceptions mask below would turn
  // into a throw.
  int_type overflow(int_type) override { return traits_type::eof(); }
};

TEST_F(StructlogTest, FailingOutputNeverThrows) {
  FailingBuf failing;
  std::ostream refusing(&failing);
  refusing.exceptions(std::ios::badbit | std::ios::failbit);
  structlog::SetOutput(&refusing);
  Logger l = Logger::Root();
  // Emit must contain that failure, both on the first record and again after the stream has
  // failed.
  EXPECT_NO_THROW(l.With("msg", "lost").Emit(LogLevel::Info));
  EXPECT_NO_THROW(l.With("msg", "lost").Emit(LogLevel::Info));
}

TEST_F(StructlogTest, StreamLeftFailedIsNeitherResetNorWritten) {
  // A stream already in a failed state is skipped: nothing is written and its state is left for
  // the caller.
  std::ostringstream failed;
  failed.setstate(std::ios::failbit);
  structlog::SetOutput(&failed);
  Logger l = Logger::Root();
  EXPECT_NO_THROW(l.With("msg", "lost").Emit(LogLevel::Info));
  EXPECT_TRUE(failed.fail());
  EXPECT_EQ(failed.str(), "");
  failed.clear();  // the caller resets it: records flow again
  l.With("msg", "kept").Emit(LogLevel::Info);
  structlog::SetOutput(&out_);
  EXPECT_EQ(failed.str().rfind("{\"msg\":\"kept\",\"time\":", 0), 0u) << failed.str();
}

TEST_F(StructlogTest, EmptyBoostStreamIsSkippedUntilADeviceIsPushed) {
  // A filtering_ostream with an empty chain is skipped; records reach a pushed device, and after
  // pop or reset they are skipped again.
  boost::iostreams::filtering_ostream stream;  // no device yet
  structlog::SetOutput(&stream);
  Logger l = Logger::Root();
  EXPECT_NO_THROW(l.With("msg", "lost").Emit(LogLevel::Info));
  std::string first, second;
  stream.push(boost::iostreams::back_inserter(first));
  l.With("msg", "one").Emit(LogLevel::Info);
  stream.pop();  // leaves the stream's buffer pointer dangling: must not be written
  l.With("msg", "lost").Emit(LogLevel::Info);
  stream.push(boost::iostreams::back_inserter(second));
  l.With("msg", "two").Emit(LogLevel::Info);
  stream.reset();
  l.With("msg", "lost").Emit(LogLevel::Info);
  structlog::SetOutput(&out_);
  EXPECT_EQ(first.find("lost"), std::string::npos);
  EXPECT_EQ(first.rfind("{\"msg\":\"one\",\"time\":", 0), 0u) << first;
  EXPECT_EQ(second.rfind("{\"msg\":\"two\",\"time\":", 0), 0u) << second;
  EXPECT_EQ(second.find("lost"), std::string::npos);
}

TEST_F(StructlogTest, LinesFromThreadsNeverInterleave) {
  // Four threads write 500 long records each; a byte from another record inside a line breaks the
  // regex, and the count of 2000 shows none were lost.
  auto work = [](int id) {
    Logger l = Logger::Root();
    for (int i = 0; i < 500; ++i) l.With("id", id).With("pad", std::string(200, 'x')).Emit(LogLevel::Info);
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(work, t);
  for (auto& t : threads) t.join();
  std::istringstream in(Lines());
  std::string line;
  int count = 0;
  static const std::regex shape(R"(\{"id":[0-3],"pad":"x{200}","time":T\})");
  while (std::getline(in, line)) {
    ++count;
    ASSERT_TRUE(std::regex_match(line, shape)) << line;
  }
  EXPECT_EQ(count, 2000);
}

TEST(StructlogRoot, StartsOnStandardErrorAtInfo) {
  // Runs outside the fixture, so it sees the defaults; Root hands out one shared instance.
  EXPECT_EQ(structlog::g_structlog_out_stream, &std::cerr);
  EXPECT_EQ(structlog::g_structlog_out_level, LogLevel::Info);
  EXPECT_EQ(&Logger::Root(), &Logger::Root());
  testing::internal::CaptureStderr();
  Logger l = Logger::Root();
  l.With("msg", "to stderr").Emit(LogLevel::Info);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("{\"msg\":\"to stderr\",\"time\":\"", 0), 0u) << err;
}

}  // namespace
