/*
 * Checks the enum name tables of the field-mapping layer: each table's full contents and key
 * order, name lookup by value, value lookup by name, and that DefineEnum returns one table per
 * enumeration equal to the matching global. Each global exposes a mapping map plus Name and Find.
 * Name throws std::logic_error for a value with no entry and adds nothing. Find returns an empty
 * optional for any text that is not an exact name.
 */
#include "common/field_mapping.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace Zelvar2;
namespace md = ostrel::md;
namespace fu = ostrel::future;
namespace sec = ostrel::security;

// Every table as "value:name" pairs in iteration order.
template <class E>
std::string Dump(const std::map<E, const char*>& m) {
  // std::map iterates in ascending key order, so the dump also proves the ordering; every pair
  // ends in a space, hence the trailing space in each expected string.
  std::string s;
  for (const auto& [v, n] : m) s += std::to_string(static_cast<int>(v)) + ":" + n + " ";
  return s;
}

// Product classes are single bits (1, 2, 4 … 256), so ascending order is bit order here; the
// security tables start at 0 and have no INVALID entry.
TEST(FieldMapping, TablesHoldEveryValueInAscendingOrder) {
  EXPECT_EQ(Dump(g_ins_class.mapping),
            "1:CONT 2:FUTURE 4:OPTION 8:COMBINE 16:INDEX 32:SPOT 64:STOCK 128:BOND 256:FUND ");
  EXPECT_EQ(Dump(g_price_type.mapping), "0:LIMIT 1:ANY 2:BEST 3:FIVELEVEL 4:INVALID ");
  EXPECT_EQ(Dump(g_order_volume_condition.mapping), "0:ANY 1:MIN 2:ALL 3:INVALID ");
  EXPECT_EQ(Dump(g_order_time_condition.mapping), "1:IOC 2:GFS 3:GFD 4:GTD 5:GTC 6:GFA 7:INVALID ");
  EXPECT_EQ(Dump(g_order_status.mapping), "1:ALIVE 2:FINISHED ");
  EXPECT_EQ(Dump(g_direction_mapping.mapping), "0:BUY 1:SELL 2:INVALID ");
  EXPECT_EQ(Dump(g_offset_mapping.mapping),
            "0:OPEN 1:CLOSE 2:CLOSETODAY 3:CLOSEYESTERDAY 4:OPENANDCLOSE 5:CLOSEANDOPEN 6:INVALID ");
  EXPECT_EQ(Dump(g_option_class_mapping.mapping), "1:CALL 2:PUT ");
  EXPECT_EQ(Dump(g_option_exe_class_mapping.mapping), "1:A 2:E ");
  EXPECT_EQ(Dump(SecurityDirectionNames()), "0:BUY 1:SELL ");
  EXPECT_EQ(Dump(SecurityPriceTypeNames()), "0:LIMIT 1:ANY ");
  EXPECT_EQ(Dump(SecurityOrderStatusNames()), "0:ALIVE 1:FINISHED ");
}

TEST(FieldMapping, NameOfValue) {
  EXPECT_STREQ(g_direction_mapping.Name(fu::Direction::SELL), "SELL");
  EXPECT_STREQ(g_order_status.Name(fu::OrderStatus::ALIVE), "ALIVE");
  EXPECT_STREQ(SecurityOrderStatusNames().at(sec::OrderStatus::FINISHED), "FINISHED");
  // Zero is not a key of the order-status table, and 3 (CONT plus FUTURE) has no entry of its own,
  // so Name does not split a value into bits and both lookups throw.
  const auto unnamed = static_cast<fu::OrderStatus>(0);
  EXPECT_THROW(g_order_status.Name(unnamed), std::logic_error);
  EXPECT_THROW(g_ins_class.Name(static_cast<md::ProductClass>(3)), std::logic_error);  // combination of bits
  EXPECT_EQ(g_order_status.mapping.size(), 2u);  // the failed lookup added nothing
}

TEST(FieldMapping, ValueOfName) {
  EXPECT_EQ(g_offset_mapping.Find("CLOSETODAY"), fu::Offset::CLOSETODAY);
  EXPECT_EQ(g_offset_mapping.Find("INVALID"), fu::Offset::INVALID);
  EXPECT_EQ(g_ins_class.Find("FUTURE"), md::ProductClass::FUTURE);
  EXPECT_EQ(g_option_class_mapping.Find("PUT"), md::OptionClass::PUT);
  EXPECT_EQ(g_price_type.Find("ANY"), fu::PriceType::ANY);
  EXPECT_EQ(g_order_volume_condition.Find("ANY"), fu::OrderVolumeCondition::ANY);
  // Matching is exact and case-sensitive: lowercase, a trailing space, an extra suffix and the
  // empty string all fail.
  for (const char* bad : {"closetoday", "CLOSE ", "CLOSETODAYX", ""}) {
    EXPECT_FALSE(g_offset_mapping.Find(bad).has_value()) << bad;
  }
  // The view's length counts: "OPEN" followed by a NUL is five bytes and equals no name, so the
  // lookup does not stop at an embedded NUL.
  EXPECT_FALSE(g_offset_mapping.Find(std::string_view("OPEN\0", 5)).has_value());
}

// The value passed only selects the overload: BUY and SELL give the same reference, a table
// separate from the global but equal to it in content.
TEST(FieldMapping, DefineEnumReturnsOneCopyPerEnumeration) {
  FieldSerializer* none = nullptr;
  const auto& a = DefineEnum(none, fu::Direction::BUY);
  const auto& b = DefineEnum(none, fu::Direction::SELL);
  EXPECT_EQ(&a, &b);
  EXPECT_NE(&a, &g_direction_mapping.mapping);
  EXPECT_EQ(a, g_direction_mapping.mapping);
  EXPECT_EQ(DefineEnum(none, md::ProductClass::CONT), g_ins_class.mapping);
  EXPECT_EQ(DefineEnum(none, fu::PriceType::ANY), g_price_type.mapping);
  EXPECT_EQ(DefineEnum(none, fu::OrderVolumeCondition::ANY), g_order_volume_condition.mapping);
  EXPECT_EQ(DefineEnum(none, fu::OrderTimeCondition::GFD), g_order_time_condition.mapping);
  EXPECT_EQ(DefineEnum(none, fu::OrderStatus::ALIVE), g_order_status.mapping);
  EXPECT_EQ(DefineEnum(none, fu::Offset::OPEN), g_offset_mapping.mapping);
  EXPECT_EQ(DefineEnum(none, md::OptionClass::CALL), g_option_class_mapping.mapping);
  EXPECT_EQ(DefineEnum(none, md::OptionExerciseType::A), g_option_exe_class_mapping.mapping);
}

}  // namespace
