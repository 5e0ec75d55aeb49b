/*
 * Formats times and dates, reads the process id and the executable's directory, rewrites symbol
 * texts, compares doubles and repairs UTF-8. The time texts come from ostrel's local date-time
 * conversion. ValidUtf8 walks the text with Utf8Sequence, copying each valid sequence and writing
 * one U+FFFD over each invalid run it reports.
 */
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
  // nano / 1000 turns the sub-second nanoseconds into the six-digit microseconds; tm counts years
  // from 1900 and months from 0.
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
  // strftime returns 0 when the text does not fit, which then gives an empty string; n excludes
  // the terminator.
  const size_t n = std::strftime(text, sizeof text, "%Y%m%d%H%M%S ", &local);
  return std::string(text, n);
}

pid_t GetPID() { return getpid(); }

std::filesystem::path exe_path() {
  char target[1024];
  // readlink writes no terminating NUL, so only the n bytes it reports are used; a failure gives
  // an empty path.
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

// The tolerance is absolute, not relative: 1.0 and 1.0000005 compare equal, as do any two values
// under 1e-6 apart.
bool DoubleEqual(double a, double b) { return std::fabs(a - b) < 0.000001; }

namespace {

// The length of the UTF-8 sequence at text[i] when it is complete and valid, else 0 with `*part`
// the length of its longest valid beginning (at least 1).
size_t Utf8Sequence(const std::string& text, size_t i, size_t* part) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead < 0x80) {
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    *part = 1;
    // Continuation bytes, C0, C1 and F5 to FF cannot start a sequence, so each is replaced alone.
    return 0;
  }
  size_t k = 1;
  // Stops at the first byte outside its range or at the text's end. For example, a final
  // "\xE2\x82" passes k = 1 and ends at k = 2, so part is 2 and both bytes become one U+FFFD.
  for (; k < length && i + k < text.size(); ++k) {
    const unsigned char c = byte(i + k);
    if (k == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF)) break;
  }
  if (k == length) return length;
  *part = k;
  return 0;
}

}  // namespace

std::string ValidUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t part = 0;
    const size_t length = Utf8Sequence(text, i, &part);
    if (length > 0) {
      out.append(text, i, length);
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      // part is at least 1, so the loop always advances.
      i += part;
    }
  }
  return out;
}

void RefuseNulInId(const std::string& id, const char* name) {
  if (id.find('\0') != std::string::npos) throw std::invalid_argument(std::string(name) + " must not hold a NUL character");
}
