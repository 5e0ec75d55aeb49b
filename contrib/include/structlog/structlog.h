#pragma once

// JSON-lines logger: one JSON object per line, assembled in the logger's own buffer and
// written under one process-wide mutex when its level passes the process-wide output level.
//
//   logger.With("level", "info").With("msg", text).Emit(structlog::LogLevel::Info);

#include <chrono>
#include <cstdint>
#include <iostream>
#include <mutex>
#include <ostream>
#include <string>
#include <type_traits>

#include <boost/iostreams/filtering_stream.hpp>

#include "structlog/number.h"
#include "structlog/string.h"

namespace structlog {

enum class LogLevel : int { Panic = 0, Fatal = 1, Error = 2, Warning = 3, Info = 4, Debug = 5 };

STRUCTLOG_EXPORT inline std::mutex g_structlog_lock;
STRUCTLOG_EXPORT inline std::ostream* g_structlog_out_stream = &std::cerr;  // null: nothing is written
STRUCTLOG_EXPORT inline LogLevel g_structlog_out_level = LogLevel::Info;

inline void SetOutput(std::ostream* out) {
  std::lock_guard<std::mutex> lock(g_structlog_lock);
  g_structlog_out_stream = out;
}

inline void SetLevel(LogLevel level) {
  std::lock_guard<std::mutex> lock(g_structlog_lock);
  g_structlog_out_level = level;
}

// A value that already is JSON text; appended as it stands, without its line feeds.
template <class T>
struct JsonRawMessage {
  explicit JsonRawMessage(const T& raw) : raw_message_(raw) {}
  const T& raw_message_;
};

using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

namespace detail {

template <class T> struct IsRaw : std::false_type {};
template <class T> struct IsRaw<JsonRawMessage<T>> : std::true_type {};

template <class T> struct IsTimePoint : std::false_type {};
template <class D> struct IsTimePoint<std::chrono::time_point<std::chrono::system_clock, D>> : std::true_type {};

inline void RawFmt(FastBuffer& buf, const char* s, size_t n) {
  FastBufferGuard g(buf, n);
  char* out = g.data();
  char* const start = out;
  for (size_t i = 0; i < n; ++i) {
    if (s[i] != '\n') *out++ = s[i];
  }
  g.consume(static_cast<size_t>(out - start));
}

inline void RawFmt(FastBuffer& buf, const std::string& s) { RawFmt(buf, s.data(), s.size()); }

inline void RawFmt(FastBuffer& buf, const char* s) {
  for (;;) {
    size_t n = 0;
    while (n < 128 && s[n] != '\0') ++n;
    RawFmt(buf, s, n);
    if (n < 128) return;
    s += 128;
  }
}

inline void Two(char* p, unsigned v) {
  p[0] = int_digits[v * 2];
  p[1] = int_digits[v * 2 + 1];
}

// The quoted time text at +08:00, whatever TZ says: "YYYY-MM-DDTHH:MM:SS.nnnnnnnnn+08:00".
inline void TimeFmt(FastBuffer& buf, int64_t t) {
  struct Cache {
    char text[21];  // '"', date, 'T', time of day, '.'
    uint64_t start = 0, end = 0;
  };
  thread_local Cache cache;
  constexpr uint64_t kSecond = 1000000000ULL;
  const uint64_t ut = static_cast<uint64_t>(t);
  if (!(ut >= cache.start && ut < cache.end)) {
    const uint64_t h = ut / 3600000000000ULL;
    const uint64_t days = (h + 8) / 24;
    const unsigned hour = static_cast<unsigned>((h + 8) % 24);
    const unsigned minute = static_cast<unsigned>(ut / 60000000000ULL - 60 * h);
    const unsigned second = static_cast<unsigned>((ut / kSecond) % 60);
    // Proleptic Gregorian date of the day number (day 0 is 1970-01-01).
    const uint64_t z = days + 719468;
    const uint64_t era = z / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned day = doy - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    const unsigned year = static_cast<unsigned>(yoe + era * 400 + (month <= 2)) % 10000;
    char* p = cache.text;
    p[0] = '"';
    Two(p + 1, year / 100);
    Two(p + 3, year % 100);
    p[5] = '-';
    Two(p + 6, month);
    p[8] = '-';
    Two(p + 9, day);
    p[11] = 'T';
    Two(p + 12, hour);
    p[14] = ':';
    Two(p + 15, minute);
    p[17] = ':';
    Two(p + 18, second);
    p[20] = '.';
    cache.start = ut - ut % kSecond;
    cache.end = cache.start + kSecond;
  }
  FastBufferGuard g(buf, 48);
  g.append(cache.text, sizeof cache.text);
  uint64_t nanos = ut - cache.start;
  char digits[9];
  for (int i = 8; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + nanos % 10);
    nanos /= 10;
  }
  g.append(digits, sizeof digits);
  g.append("+08:00\"", 7);
}

}  // namespace detail

class STRUCTLOG_EXPORT Logger {
 public:
  // The root form: prefix "{".
  Logger(std::mutex* lock, std::ostream** out_stream, LogLevel* out_level)
      : index_(1), m_lock(lock), m_out_stream(out_stream), m_out_level(out_level) {
    FastBufferGuard g(fields_, 256);
    g.append('{');
  }
  // A logger whose prefix is `prefix`.
  Logger(const FastBuffer& prefix, std::mutex* lock, std::ostream** out_stream, LogLevel* out_level)
      : fields_(prefix), index_(prefix.size()), m_lock(lock), m_out_stream(out_stream), m_out_level(out_level) {}

  Logger(const Logger&) = default;
  Logger& operator=(const Logger&) = default;
  Logger(Logger&&) = default;
  Logger& operator=(Logger&&) = default;
  ~Logger() = default;

  // The process-wide root logger, built on first use.
  static Logger& Root() {
    static Logger root(&g_structlog_lock, &g_structlog_out_stream, &g_structlog_out_level);
    return root;
  }

  // A logger whose prefix is this logger's prefix and pending fields; those fields leave
  // this logger.
  Logger Clone() {
    Logger clone(fields_, m_lock, m_out_stream, m_out_level);
    fields_.shrink(index_);
    return clone;
  }

  template <class K, class V>
  Logger& With(const K& key, const V& value) {
    FastBufferGuard g(fields_, 2);
    AppendKey(key);
    g.append(':');
    Append(value);
    g.append(',');
    return *this;
  }

  template <class T>
  void Append(const T& v) {
    if constexpr (std::is_array_v<T>) {
      static_assert(std::is_same_v<std::remove_cv_t<std::remove_extent_t<T>>, char>, "character arrays only");
      StringFmt(fields_, v, std::extent_v<T> - 1);
    } else if constexpr (std::is_same_v<T, std::string>) {
      StringFmt(fields_, v);
    } else if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>) {
      StringFmt(fields_, v);
    } else if constexpr (std::is_same_v<T, char>) {
      StringFmt(fields_, &v, 1);
    } else if constexpr (std::is_same_v<T, bool>) {
      FastBufferGuard g(fields_, 5);
      if (v) {
        g.append("true", 4);
      } else {
        g.append("false", 5);
      }
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
      Int64Fmt(fields_, static_cast<int64_t>(v));
    } else if constexpr (std::is_integral_v<T>) {
      Uint64Fmt(fields_, static_cast<uint64_t>(v));
    } else if constexpr (std::is_floating_point_v<T>) {
      DoubleFmt(fields_, static_cast<double>(v), 12, true);
    } else if constexpr (detail::IsRaw<T>::value) {
      detail::RawFmt(fields_, v.raw_message_);
    } else if constexpr (detail::IsTimePoint<T>::value) {
      detail::TimeFmt(fields_, std::chrono::duration_cast<std::chrono::nanoseconds>(v.time_since_epoch()).count());
    } else {
      static_assert(sizeof(T) == 0, "no JSON form for this type");
    }
  }

  // Finishes the record with "time", writes it when `level` passes the output level, and
  // drops the pending fields. Errors of the output stream are ignored.
  void Emit(LogLevel level) {
    const auto now = std::chrono::system_clock::now();
    With("time", now);
    fields_.shrink(fields_.size() - 1);  // the last comma
    {
      FastBufferGuard g(fields_, 2);
      g.append('}');
      g.append('\n');
    }
    {
      std::lock_guard<std::mutex> lock(*m_lock);
      std::ostream* out = *m_out_stream;
      if (out != nullptr && *m_out_level >= level && Writable(out)) {
        try {
          // A stream the caller left failed stays failed: its state is the caller's to reset.
          out->write(fields_.get(), static_cast<std::streamsize>(fields_.size()));
          out->flush();
        } catch (...) {
        }
      }
    }
    fields_.shrink(index_);
  }

 private:
  // A Boost filtering stream without a device must not be written: once a device was
  // popped its stream buffer pointer dangles.
  static bool Writable(std::ostream* out) {
    auto* filtering = dynamic_cast<boost::iostreams::filtering_ostream*>(out);
    return filtering == nullptr || filtering->is_complete();
  }

  template <class K>
  void AppendKey(const K& key) {
    if constexpr (std::is_array_v<K>) {
      StringFmt(fields_, key, std::extent_v<K> - 1);
    } else {
      StringFmt(fields_, key);
    }
  }

  FastBuffer fields_;  // prefix, then pending fields
  size_t index_;       // length of the prefix
  std::mutex* m_lock;
  std::ostream** m_out_stream;
  LogLevel* m_out_level;
};

}  // namespace structlog
