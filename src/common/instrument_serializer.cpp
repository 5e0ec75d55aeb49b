#include "common/instrument_serializer.h"

#include "common/field_serializer.h"

namespace Zelvar2 {

void InstrumentSerializer::DefineStruct(ostrel::md::Instrument& r) {
  AddItem(r.instrument_id, "instrument_id");
  AddItem(r.instrument_name, "instrument_name");
  AddItem(r.exchange_id, "exchange_id");
  AddItem(r.product_id, "product_id");
  AddItem(r.price_tick, "price_tick");
  AddItem(r.volume_multiple, "volume_multiple");
  AddItem(r.max_limit_order_volume, "max_limit_order_volume");
  AddItem(r.max_market_order_volume, "max_market_order_volume");
  std::string underlying = UnderlyingSymbolText(r);
  AddItem(underlying, "underlying_symbol");
  AddItem(r.strike_price, "strike_price");
  AddItem(r.expired, "expired");
  double expire_seconds = static_cast<double>(r.expire_datetime) / 1000000000.0;
  AddItem(expire_seconds, "expire_datetime");
  AddItem(r.delivery_year, "delivery_year");
  AddItem(r.delivery_month, "delivery_month");
  double exercise_seconds = static_cast<double>(r.last_exercise_datetime) / 1000000000.0;
  AddItem(exercise_seconds, "last_exercise_datetime");
  AddItem(r.upper_limit, "upper_limit");
  AddItem(r.lower_limit, "lower_limit");
  AddItem(r.pre_settlement, "pre_settlement");
  AddItem(r.pre_open_interest, "pre_open_interest");
  AddItem(r.pre_close, "pre_close");
}

}  // namespace Zelvar2
