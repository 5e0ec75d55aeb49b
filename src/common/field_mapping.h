#pragma once

// Upper-case names of the core's enumerations, both ways.

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ostrel/enums.h"

namespace Zelvar2 {

class FieldSerializer;

template <class E>
class FieldMapping {
 public:
  explicit FieldMapping(const std::map<E, const char*>& names) : mapping(names) {}

  // Name of a value; std::logic_error when the value has none.
  const char* Name(E value) const {
    auto it = mapping.find(value);
    if (it == mapping.end()) {
      throw std::logic_error("enum value " + std::to_string(static_cast<long>(value)) + " has no name");
    }
    return it->second;
  }

  // Value of a name: the first entry (ascending values) whose name equals `name` exactly.
  std::optional<E> Find(std::string_view name) const {
    for (const auto& [value, n] : mapping) {
      if (name == n) return value;
    }
    return std::nullopt;
  }

  std::map<E, const char*> mapping;  // ascending values
};

extern const FieldMapping<ostrel::md::ProductClass> g_ins_class;
extern const FieldMapping<ostrel::future::PriceType> g_price_type;
extern const FieldMapping<ostrel::future::OrderVolumeCondition> g_order_volume_condition;
extern const FieldMapping<ostrel::future::OrderTimeCondition> g_order_time_condition;
extern const FieldMapping<ostrel::future::OrderStatus> g_order_status;
extern const FieldMapping<ostrel::future::Direction> g_direction_mapping;
extern const FieldMapping<ostrel::future::Offset> g_offset_mapping;
extern const FieldMapping<ostrel::md::OptionClass> g_option_class_mapping;
extern const FieldMapping<ostrel::md::OptionExerciseType> g_option_exe_class_mapping;

// Name maps of FieldSerializer: copies of the tables above, made on first use. The arguments
// only select the overload.
const std::map<ostrel::md::ProductClass, const char*>& DefineEnum(FieldSerializer*, const ostrel::md::ProductClass&);
const std::map<ostrel::future::PriceType, const char*>& DefineEnum(FieldSerializer*, const ostrel::future::PriceType&);
const std::map<ostrel::future::OrderVolumeCondition, const char*>& DefineEnum(
    FieldSerializer*, const ostrel::future::OrderVolumeCondition&);
const std::map<ostrel::future::OrderTimeCondition, const char*>& DefineEnum(
    FieldSerializer*, const ostrel::future::OrderTimeCondition&);
const std::map<ostrel::future::OrderStatus, const char*>& DefineEnum(FieldSerializer*,
                                                                    const ostrel::future::OrderStatus&);
const std::map<ostrel::future::Direction, const char*>& DefineEnum(FieldSerializer*, const ostrel::future::Direction&);
const std::map<ostrel::future::Offset, const char*>& DefineEnum(FieldSerializer*, const ostrel::future::Offset&);
const std::map<ostrel::md::OptionClass, const char*>& DefineEnum(FieldSerializer*, const ostrel::md::OptionClass&);
const std::map<ostrel::md::OptionExerciseType, const char*>& DefineEnum(FieldSerializer*,
                                                                       const ostrel::md::OptionExerciseType&);

// The securities enumerations have no global table; their field lists pass these maps to
// AddItemEnum.
inline std::map<ostrel::security::Direction, const char*> SecurityDirectionNames() {
  return {{ostrel::security::Direction::BUY, "BUY"}, {ostrel::security::Direction::SELL, "SELL"}};
}
inline std::map<ostrel::security::PriceType, const char*> SecurityPriceTypeNames() {
  return {{ostrel::security::PriceType::LIMIT, "LIMIT"}, {ostrel::security::PriceType::ANY, "ANY"}};
}
inline std::map<ostrel::security::OrderStatus, const char*> SecurityOrderStatusNames() {
  return {{ostrel::security::OrderStatus::ALIVE, "ALIVE"}, {ostrel::security::OrderStatus::FINISHED, "FINISHED"}};
}

}  // namespace Zelvar2
