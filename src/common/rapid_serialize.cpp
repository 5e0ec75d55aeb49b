#include "common/rapid_serialize.h"

#include <rapidjson/encodedstream.h>
#include <rapidjson/memorystream.h>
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

bool ParseJson(Document* doc, const std::string& text) {
  rapidjson::MemoryStream bytes(text.data(), text.size());
  rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> in(bytes);  // skips a BOM
  // NaN/Inf as numbers, plus full precision on purpose: RapidJSON's default fast path can be
  // one unit in the last place off, so a price written and read back would not compare equal.
  constexpr unsigned kFlags = rapidjson::kParseNanAndInfFlag | rapidjson::kParseFullPrecisionFlag;
  doc->ParseStream<kFlags, rapidjson::UTF8<>>(in);
  return !doc->HasParseError();
}

}  // namespace rapid_serialize
