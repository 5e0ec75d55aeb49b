# The built-in market: calendar, catalogue, price model, series store and the market service.
zv_add_objects(ostrel_market
  ${CMAKE_CURRENT_LIST_DIR}/calendar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/holidays_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/catalogue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/option_strikes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/random_streams.cpp
  ${CMAKE_CURRENT_LIST_DIR}/option_value.cpp
  ${CMAKE_CURRENT_LIST_DIR}/family_path.cpp
  ${CMAKE_CURRENT_LIST_DIR}/term_structure.cpp
  ${CMAKE_CURRENT_LIST_DIR}/symbol_path.cpp
  ${CMAKE_CURRENT_LIST_DIR}/symbol_series.cpp
  ${CMAKE_CURRENT_LIST_DIR}/price_model.cpp)
target_include_directories(ostrel_market PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
target_sources(ostrel_market PRIVATE ${CMAKE_CURRENT_LIST_DIR}/market_service.cpp)
