#pragma once

// The one-line JSON text of a record for __repr__. One unit (record_text.cpp) holds the
// serializer, so the class units stay free of its templates.

#include <string>

namespace Zelvar2 {
namespace records {

// How the text writes NaN: the JSON string "-" (futures records) or the bare NaN (securities).
enum class NanText { kDash, kBare };

// Defined for the nine record types that have a Python class.
template <typename T>
std::string RecordText(const T& record, NanText nan_text);

}  // namespace records
}  // namespace Zelvar2
