#include "common/rapid_serialize.h"

#include <locale.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>

#include <rapidjson/encodedstream.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace rapid_serialize {

namespace {

using Buffer = rapidjson::StringBuffer;
using BaseWriter = rapidjson::Writer<Buffer, rapidjson::UTF8<>, rapidjson::UTF8<>, rapidjson::CrtAllocator,
                                     rapidjson::kWriteNanAndInfFlag>;

// Writes NaN as the JSON string "-" (Document::Accept calls the handler's Double statically).
class DashNanWriter : public BaseWriter {
 public:
  using BaseWriter::BaseWriter;
  bool Double(double d) {
    if (std::isnan(d)) return String("-", 1);
    return BaseWriter::Double(d);
  }
};

constexpr size_t kInitialCapacity = 2048;

}  // namespace

std::string WriteJson(const Value& root, NanStyle nan_style) {
  Buffer buffer(nullptr, kInitialCapacity);
  if (nan_style == NanStyle::kDash) {
    DashNanWriter writer(buffer);
    root.Accept(writer);
  } else {
    BaseWriter writer(buffer);
    root.Accept(writer);
  }
  return std::string(buffer.GetString(), buffer.GetSize());
}

namespace {

// Hands the reader's events to a document, reading each number from its text: RapidJSON 1.1
// reads a zero with a large exponent ("0e44", "0.000000000000000000000000e3") as a wrong value
// or as too big. Integers become Int/Uint/Int64/Uint64 as RapidJSON makes them; other numbers
// are read exactly (strtod in the C locale), a number beyond the double range fails the parse.
class ExactNumbers {
 public:
  explicit ExactNumbers(Document& doc) : doc_(doc) {}
  bool Null() { return doc_.Null(); }
  bool Bool(bool b) { return doc_.Bool(b); }
  bool Int(int i) { return doc_.Int(i); }
  bool Uint(unsigned u) { return doc_.Uint(u); }
  bool Int64(int64_t i) { return doc_.Int64(i); }
  bool Uint64(uint64_t u) { return doc_.Uint64(u); }
  bool Double(double d) { return doc_.Double(d); }
  bool String(const char* s, rapidjson::SizeType n, bool copy) { return doc_.String(s, n, copy); }
  bool StartObject() { return doc_.StartObject(); }
  bool Key(const char* s, rapidjson::SizeType n, bool copy) { return doc_.Key(s, n, copy); }
  bool EndObject(rapidjson::SizeType n) { return doc_.EndObject(n); }
  bool StartArray() { return doc_.StartArray(); }
  bool EndArray(rapidjson::SizeType n) { return doc_.EndArray(n); }

  bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
    const std::string text(s, n);
    const bool minus = !text.empty() && text[0] == '-';
    if (text.find('N') != std::string::npos) return doc_.Double(std::numeric_limits<double>::quiet_NaN());
    if (text.find('I') != std::string::npos) {
      return doc_.Double(minus ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity());
    }
    const char* first = text.data();
    const char* last = first + text.size();
    if (text.find_first_of(".eE") == std::string::npos) {
      if (minus) {
        int64_t i = 0;
        if (std::from_chars(first, last, i).ec == std::errc()) {
          return i >= std::numeric_limits<int32_t>::min() ? doc_.Int(static_cast<int>(i)) : doc_.Int64(i);
        }
      } else {
        uint64_t u = 0;
        if (std::from_chars(first, last, u).ec == std::errc()) {
          return u <= std::numeric_limits<uint32_t>::max() ? doc_.Uint(static_cast<unsigned>(u)) : doc_.Uint64(u);
        }
      }
    }
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    errno = 0;
    const double d = strtod_l(first, nullptr, c_locale);
    if (errno == ERANGE && std::isinf(d)) return false;  // too big for a double
    return doc_.Double(d);
  }

 private:
  Document& doc_;
};

// Iterative: the parser's own stack lives on the heap, whatever the nesting.
constexpr unsigned kFlags = rapidjson::kParseNanAndInfFlag | rapidjson::kParseIterativeFlag;

}  // namespace

const char* const kTooDeepText = "nested deeper than 1000 levels";
static_assert(kMaxJsonDepth == 1000, "kTooDeepText names the limit");

bool NestsTooDeep(const char* text, size_t size) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < size; ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

bool ParseBounded(Document* doc, const std::string& text, std::string* error, bool nan_and_inf) {
  if (NestsTooDeep(text.data(), text.size())) {
    if (error) *error = kTooDeepText;
    return false;
  }
  constexpr unsigned kPlain = rapidjson::kParseIterativeFlag;
  constexpr unsigned kNanAndInf = rapidjson::kParseIterativeFlag | rapidjson::kParseNanAndInfFlag;
  if (nan_and_inf) {
    doc->Parse<kNanAndInf>(text.data(), text.size());
  } else {
    doc->Parse<kPlain>(text.data(), text.size());
  }
  if (!doc->HasParseError()) return true;
  if (error) *error = rapidjson::GetParseError_En(doc->GetParseError());
  return false;
}

bool ParseJson(Document* doc, const std::string& text) {
  if (NestsTooDeep(text.data(), text.size())) return false;
  bool parsed = false;
  Document result;
  auto generate = [&text, &parsed](Document& target) {
    rapidjson::MemoryStream bytes(text.data(), text.size());
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> in(bytes);  // skips a BOM
    ExactNumbers handler(target);
    rapidjson::Reader reader;
    parsed = !reader.Parse<kFlags | rapidjson::kParseNumbersAsStringsFlag>(in, handler).IsError();
    return parsed;
  };
  result.Populate(generate);
  if (parsed) {
    doc->Swap(result);
    return true;
  }
  // Parsed again the usual way: the document keeps its value and records why the text failed
  // (numbers in normal precision: the library's exact path is the one that misreads zeros).
  rapidjson::MemoryStream bytes(text.data(), text.size());
  rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> in(bytes);
  doc->ParseStream<kFlags, rapidjson::UTF8<>>(in);
  return !doc->HasParseError();
}

}  // namespace rapid_serialize
