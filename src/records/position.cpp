// Position: one futures or options position of one account, trading unit and symbol. Per-side
// members read the first block of their side; totals add all four blocks.

#include <cstdint>
#include <string>

#include "records/record_bindings.h"
#include "records/record_class.h"

namespace Zelvar2 {
namespace {

using ostrel::future::Position;
using ostrel::future::SubPosition;
using records::Node;
using records::RecordClass;

// One member of the first block of a side.
template <SubPosition ostrel::future::PositionBase::*Block, typename M, M SubPosition::*Member>
M Sub(const Position& r) {
  // Reads a member of the block that Block names, which is always the first (_a) block of a side;
  // the _b blocks enter only the volume sums and Total.
  return (r.*Block).*Member;
}
// The macros turn a SubPosition member into a function of the whole Position, so Field can bind it
// with its own _get_ like any other function: ZV_LONG(margin) reads long_a.margin.
#define ZV_LONG(member) &Sub<&Position::long_a, decltype(SubPosition::member), &SubPosition::member>
#define ZV_SHORT(member) &Sub<&Position::short_a, decltype(SubPosition::member), &SubPosition::member>

using records::Add32;
// A block's volume is its today and historic counts, added with wrapping; frozen and yesterday
// volumes are not part of it.
int32_t Volume(const SubPosition& b) { return Add32(b.volume_today, b.volume_his); }
// Both long blocks count: long_a with 3 today and 2 historic, plus long_b with 1 today, gives 6.
int32_t VolumeLong(const Position& r) { return Add32(Volume(r.long_a), Volume(r.long_b)); }
int32_t VolumeShort(const Position& r) { return Add32(Volume(r.short_a), Volume(r.short_b)); }
int32_t NetVolume(const Position& r) {
  // Long minus short, wrapping through unsigned: 6 long and 8 short give -2.
  return static_cast<int32_t>(static_cast<uint32_t>(VolumeLong(r)) - static_cast<uint32_t>(VolumeShort(r)));
}

// Long plus short, block by block in record order.
template <double SubPosition::*Member>
double Total(const Position& r) {
  // float_profit of 10 and 2 on the long blocks and -3 and 0 on the short blocks gives 9; a NaN in
  // any block makes the total NaN.
  return r.long_a.*Member + r.long_b.*Member + r.short_a.*Member + r.short_b.*Member;
}

// Exchange and instrument joined with a dot: exchange "X" and instrument "y" give "X.y".
std::string Symbol(const Position& r) { return r.exchange_id + "." + r.instrument_id; }
// User key, unit and symbol joined by "|", for example "u|3|X.y".
std::string Key(const Position& r) { return r._user_key + "|" + std::to_string(r.unit_id) + "|" + Symbol(r); }

}  // namespace

void BindingPosition(py::module_& m) {
  RecordClass<Position> c(m, "Position");
  // volumes, prices and costs
  c.Field("exchange_id", "交易所.", &Position::exchange_id);
  c.Field("instrument_id", "合约代码.", &Position::instrument_id);
  // The pos_* and volume_* names repeat the same values: pos_long_his and volume_long_his both
  // read long_a.volume_his.
  c.Field("pos_long_his", "多头老仓手数.", ZV_LONG(volume_his));
  c.Field("pos_long_today", "多头今仓手数.", ZV_LONG(volume_today));
  c.Field("pos_short_his", "空头老仓手数.", ZV_SHORT(volume_his));
  c.Field("pos_short_today", "空头今仓手数.", ZV_SHORT(volume_today));
  c.Field("volume_long_today", "多头今仓手数.", ZV_LONG(volume_today));
  c.Field("volume_long_his", "多头老仓手数.", ZV_LONG(volume_his));
  // This is the sum over both long blocks, not the first block alone; pos_long gives the same
  // value.
  c.Field("volume_long", "多头手数.", &VolumeLong);
  c.Field("volume_long_frozen_today", "多头今仓冻结.", ZV_LONG(volume_frozen_today));
  c.Field("volume_long_frozen_his", "多头老仓冻结.", ZV_LONG(volume_frozen_his));
  c.Field("volume_short_today", "空头今仓手数.", ZV_SHORT(volume_today));
  c.Field("volume_short_his", "空头老仓手数.", ZV_SHORT(volume_his));
  c.Field("volume_short", "空头手数.", &VolumeShort);
  c.Field("volume_short_frozen_today", "空头今仓冻结.", ZV_SHORT(volume_frozen_today));
  c.Field("volume_short_frozen_his", "空头老仓冻结.", ZV_SHORT(volume_frozen_his));
  c.Field("open_price_long", "多头开仓均价.", ZV_LONG(open_price));
  c.Field("open_price_short", "空头开仓均价.", ZV_SHORT(open_price));
  c.Field("open_cost_long", "多头开仓成本.", ZV_LONG(open_cost));
  c.Field("open_cost_short", "空头开仓成本.", ZV_SHORT(open_cost));
  c.Field("position_price_long", "多头持仓均价.", ZV_LONG(position_price));
  c.Field("position_price_short", "空头持仓均价.", ZV_SHORT(position_price));
  c.Field("position_cost_long", "多头持仓成本.", ZV_LONG(position_cost));
  c.Field("position_cost_short", "空头持仓成本.", ZV_SHORT(position_cost));
  // profits, margins, net position and keys
  c.Field("float_profit_long", "多头浮动盈亏.", ZV_LONG(float_profit));
  c.Field("float_profit_short", "空头浮动盈亏.", ZV_SHORT(float_profit));
  // Totals read all four blocks, while each *_long and *_short field reads only the first block of
  // its side, so the two sides need not add up to the total.
  c.Field("float_profit", "浮动盈亏.", &Total<&SubPosition::float_profit>);
  c.Field("position_profit_long", "多头持仓盈亏.", ZV_LONG(position_profit));
  c.Field("position_profit_short", "空头持仓盈亏.", ZV_SHORT(position_profit));
  c.Field("position_profit", "持仓盈亏 （持仓盈亏: 相对于上一交易日结算价的盈亏），期权持仓盈亏为 0.",
          &Total<&SubPosition::position_profit>);
  c.Field("margin_long", "多头占用保证金.", ZV_LONG(margin));
  c.Field("margin_short", "空头占用保证金.", ZV_SHORT(margin));
  c.Field("margin", "占用保证金.", &Total<&SubPosition::margin>);
  c.Field("market_value_long", "期权权利方市值.", ZV_LONG(market_value));
  c.Field("market_value_short", "期权义务方市值.", ZV_SHORT(market_value));
  c.Field("pos", "净持仓手数.", &NetVolume);
  c.Field("pos_long", "多头手数.", &VolumeLong);
  c.Field("pos_short", "空头手数.", &VolumeShort);
  c.Field("investor_id", "投资者帐号.", &Position::investor_id);
  c.Field("close_profit", "平仓盈亏.", &Total<&SubPosition::close_profit>);
  c.Field("volume_long_yd", "昨多仓手数.", ZV_LONG(volume_yd));
  c.Field("volume_short_yd", "昨空仓手数.", ZV_SHORT(volume_yd));
  c.Field("unit_id", "交易单元.", &Position::unit_id);
  c.Field("symbol", "合约代码.", &Symbol);
  c.Field("_user_key", "多账户中用于区分用户", &Position::_user_key);
  c.Property("_key", "持仓对象在 Zelvar2 内部的唯一索引", &Key);
  c.Len();
  // repr reads latest, the same version the properties read.
  c.Repr(&Node<Position>::latest, records::NanText::kDash);
}

#undef ZV_LONG
#undef ZV_SHORT

}  // namespace Zelvar2
