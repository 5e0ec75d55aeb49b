#pragma once

// The one-line JSON texts of the records shown to Python (the __repr__ of the record classes
// and the collections' texts). Each DefineStruct lists the keys of one record type in order.
// In save mode the record is only read, so a published (const) version may be passed.

#include <string>

#include "common/field_mapping.h"
#include "common/rapid_serialize.h"
#include "record_store/record_types.h"

namespace Zelvar2 {

class FieldSerializer : public rapid_serialize::Serializer<FieldSerializer> {
 public:
  void DefineStruct(ostrel::md::Instrument& r);
  void DefineStruct(ostrel::future::Order& r);
  void DefineStruct(ostrel::future::Trade& r);
  void DefineStruct(ostrel::future::Account& r);
  void DefineStruct(ostrel::future::Position& r);
  void DefineStruct(ostrel::security::Account& r);
  void DefineStruct(ostrel::security::Position& r);
  void DefineStruct(ostrel::security::Order& r);
  void DefineStruct(ostrel::security::Trade& r);

  // The compact text of one record: construct, FromVar, ToString.
  template <typename R>
  static std::string Print(const R& record, rapid_serialize::NanStyle nan_style) {
    FieldSerializer s;
    s.FromVar(const_cast<R&>(record));  // save mode reads the record only
    std::string out;
    s.ToString(&out, nan_style);
    return out;
  }
};

// The "underlying_symbol" text of a contract: the symbol of the linked node's snapshot
// version, or "" when the link has no node or the node has no snapshot.
std::string UnderlyingSymbolText(const ostrel::md::Instrument& r);

}  // namespace Zelvar2
