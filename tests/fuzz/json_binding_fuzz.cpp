// The JSON binding: any text parsed by FromString and loaded into every record type (and every
// command) either loads or is refused with std::invalid_argument; whatever loads writes back
// (or is refused with std::logic_error for a value without a name) as a text the parser reads again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "common/field_serializer.h"
#include "common/instrument_serializer.h"
#include "record_store/command_serializer.h"

namespace {

template <class S, class R>
void RoundTrip(const std::string& text) {
  R record;
  {
    S in;
    if (!in.FromString(text)) return;
    try {
      in.ToVar(record);
    } catch (const std::invalid_argument&) {
      return;  // a refused member: the documented way to reject a text
    }
  }
  S out;
  try {
    out.FromVar(record);
  } catch (const std::logic_error&) {
    return;  // a member bound by AddItemEnum whose value has no name (a record never filled)
  }
  for (auto style : {rapid_serialize::NanStyle::kBare, rapid_serialize::NanStyle::kDash}) {
    std::string written;
    out.ToString(&written, style);
    rapid_serialize::Document again;
    if (!rapid_serialize::ParseJson(&again, written)) std::abort();  // we wrote what we cannot read
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  using Zelvar2::FieldSerializer;
  RoundTrip<FieldSerializer, ostrel::md::Instrument>(text);
  RoundTrip<FieldSerializer, ostrel::future::Order>(text);
  RoundTrip<FieldSerializer, ostrel::future::Trade>(text);
  RoundTrip<FieldSerializer, ostrel::future::Account>(text);
  RoundTrip<FieldSerializer, ostrel::future::Position>(text);
  RoundTrip<FieldSerializer, ostrel::security::Account>(text);
  RoundTrip<FieldSerializer, ostrel::security::Position>(text);
  RoundTrip<FieldSerializer, ostrel::security::Order>(text);
  RoundTrip<FieldSerializer, ostrel::security::Trade>(text);
  RoundTrip<Zelvar2::InstrumentSerializer, ostrel::md::Instrument>(text);
  using ostrel::CommandSerializer;
  RoundTrip<CommandSerializer, ostrel::future::ReqLogin>(text);
  RoundTrip<CommandSerializer, ostrel::future::InsertOrder>(text);
  RoundTrip<CommandSerializer, ostrel::future::CancelOrder>(text);
  RoundTrip<CommandSerializer, ostrel::future::ConfirmSettlementInfo>(text);
  RoundTrip<CommandSerializer, ostrel::future::TransferMoney>(text);
  RoundTrip<CommandSerializer, ostrel::future::QueryMarginRate>(text);
  RoundTrip<CommandSerializer, ostrel::future::SetMarginRate>(text);
  RoundTrip<CommandSerializer, ostrel::future::SetCommissionRate>(text);
  RoundTrip<CommandSerializer, ostrel::security::ReqLogin>(text);
  RoundTrip<CommandSerializer, ostrel::security::InsertOrder>(text);
  RoundTrip<CommandSerializer, ostrel::security::CancelOrder>(text);
  RoundTrip<CommandSerializer, ostrel::md::SubscribeObjectInfo>(text);
  RoundTrip<CommandSerializer, ostrel::md::SubscribeOptionsByUnderlyingSymbol>(text);
  RoundTrip<CommandSerializer, ostrel::md::SubscribeQuote>(text);
  RoundTrip<CommandSerializer, ostrel::md::SubscribeChartLatest>(text);
  return 0;
}
