#pragma once

// One row of the symbol-information table per contract.

#include <string>

#include "common/rapid_serialize.h"
#include "record_store/md_records.h"

namespace Zelvar2 {

class InstrumentSerializer : public rapid_serialize::Serializer<InstrumentSerializer> {
 public:
  void DefineStruct(ostrel::md::Instrument& r);
};

}  // namespace Zelvar2
