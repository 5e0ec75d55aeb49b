// The one-line JSON texts of the record classes' __repr__, in one unit: the serializer's
// templates are instantiated here only.

#include "common/field_serializer.h"
#include "records/record_text.h"

namespace Zelvar2 {
namespace records {

template <typename T>
std::string RecordText(const T& record, NanText nan_text) {
  return FieldSerializer::Print(
      record, nan_text == NanText::kBare ? rapid_serialize::NanStyle::kBare : rapid_serialize::NanStyle::kDash);
}

template std::string RecordText(const ostrel::md::Instrument&, NanText);
template std::string RecordText(const ostrel::future::Order&, NanText);
template std::string RecordText(const ostrel::future::Trade&, NanText);
template std::string RecordText(const ostrel::future::Account&, NanText);
template std::string RecordText(const ostrel::future::Position&, NanText);
template std::string RecordText(const ostrel::security::Account&, NanText);
template std::string RecordText(const ostrel::security::Position&, NanText);
template std::string RecordText(const ostrel::security::Order&, NanText);
template std::string RecordText(const ostrel::security::Trade&, NanText);

}  // namespace records
}  // namespace Zelvar2
