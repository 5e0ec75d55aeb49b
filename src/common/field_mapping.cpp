#include "common/field_mapping.h"

namespace Zelvar2 {

namespace md = ostrel::md;
namespace fu = ostrel::future;

// Built at load in this order.
const FieldMapping<md::ProductClass> g_ins_class({
    {md::ProductClass::FUTURE, "FUTURE"},
    {md::ProductClass::CONT, "CONT"},
    {md::ProductClass::OPTION, "OPTION"},
    {md::ProductClass::COMBINE, "COMBINE"},
    {md::ProductClass::INDEX, "INDEX"},
    {md::ProductClass::SPOT, "SPOT"},
    {md::ProductClass::STOCK, "STOCK"},
    {md::ProductClass::BOND, "BOND"},
    {md::ProductClass::FUND, "FUND"},
});
const FieldMapping<fu::PriceType> g_price_type({
    {fu::PriceType::LIMIT, "LIMIT"},
    {fu::PriceType::ANY, "ANY"},
    {fu::PriceType::BEST, "BEST"},
    {fu::PriceType::FIVELEVEL, "FIVELEVEL"},
    {fu::PriceType::INVALID, "INVALID"},
});
const FieldMapping<fu::OrderVolumeCondition> g_order_volume_condition({
    {fu::OrderVolumeCondition::ANY, "ANY"},
    {fu::OrderVolumeCondition::MIN, "MIN"},
    {fu::OrderVolumeCondition::ALL, "ALL"},
    {fu::OrderVolumeCondition::INVALID, "INVALID"},
});
const FieldMapping<fu::OrderTimeCondition> g_order_time_condition({
    {fu::OrderTimeCondition::IOC, "IOC"},
    {fu::OrderTimeCondition::GFS, "GFS"},
    {fu::OrderTimeCondition::GFD, "GFD"},
    {fu::OrderTimeCondition::GTD, "GTD"},
    {fu::OrderTimeCondition::GTC, "GTC"},
    {fu::OrderTimeCondition::GFA, "GFA"},
    {fu::OrderTimeCondition::INVALID, "INVALID"},
});
const FieldMapping<fu::OrderStatus> g_order_status({
    {fu::OrderStatus::ALIVE, "ALIVE"},
    {fu::OrderStatus::FINISHED, "FINISHED"},
});
const FieldMapping<fu::Direction> g_direction_mapping({
    {fu::Direction::BUY, "BUY"},
    {fu::Direction::SELL, "SELL"},
    {fu::Direction::INVALID, "INVALID"},
});
const FieldMapping<fu::Offset> g_offset_mapping({
    {fu::Offset::OPEN, "OPEN"},
    {fu::Offset::CLOSE, "CLOSE"},
    {fu::Offset::CLOSETODAY, "CLOSETODAY"},
    {fu::Offset::CLOSEYESTERDAY, "CLOSEYESTERDAY"},
    {fu::Offset::OPENANDCLOSE, "OPENANDCLOSE"},
    {fu::Offset::CLOSEANDOPEN, "CLOSEANDOPEN"},
    {fu::Offset::INVALID, "INVALID"},
});
const FieldMapping<md::OptionClass> g_option_class_mapping({
    {md::OptionClass::CALL, "CALL"},
    {md::OptionClass::PUT, "PUT"},
});
const FieldMapping<md::OptionExerciseType> g_option_exe_class_mapping({
    {md::OptionExerciseType::A, "A"},
    {md::OptionExerciseType::E, "E"},
});

#define ZV_DEFINE_ENUM(E, table)                                   \
  const std::map<E, const char*>& DefineEnum(FieldSerializer*, const E&) { \
    static const std::map<E, const char*> MAP = table.mapping;    \
    return MAP;                                                    \
  }

ZV_DEFINE_ENUM(md::ProductClass, g_ins_class)
ZV_DEFINE_ENUM(fu::PriceType, g_price_type)
ZV_DEFINE_ENUM(fu::OrderVolumeCondition, g_order_volume_condition)
ZV_DEFINE_ENUM(fu::OrderTimeCondition, g_order_time_condition)
ZV_DEFINE_ENUM(fu::OrderStatus, g_order_status)
ZV_DEFINE_ENUM(fu::Direction, g_direction_mapping)
ZV_DEFINE_ENUM(fu::Offset, g_offset_mapping)
ZV_DEFINE_ENUM(md::OptionClass, g_option_class_mapping)
ZV_DEFINE_ENUM(md::OptionExerciseType, g_option_exe_class_mapping)

#undef ZV_DEFINE_ENUM

}  // namespace Zelvar2
