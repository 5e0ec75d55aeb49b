# The simulated trading venue: matching, account books, the trading service.
zv_add_objects(ostrel_trading
  ${CMAKE_CURRENT_LIST_DIR}/account_book.cpp
  ${CMAKE_CURRENT_LIST_DIR}/history_json.cpp
  ${CMAKE_CURRENT_LIST_DIR}/matching.cpp
  ${CMAKE_CURRENT_LIST_DIR}/quote_book.cpp
  ${CMAKE_CURRENT_LIST_DIR}/security_book.cpp
  ${CMAKE_CURRENT_LIST_DIR}/security_login.cpp
  ${CMAKE_CURRENT_LIST_DIR}/security_venue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trading_day.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trading_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unit_books.cpp)
target_include_directories(ostrel_trading PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
# The built-in broker counters: their login checks, settlement confirmation, margin-rate query.
zv_add_objects(ostrel_counters
  ${CMAKE_CURRENT_LIST_DIR}/counter_logins.cpp
  ${CMAKE_CURRENT_LIST_DIR}/counter_service.cpp)
target_include_directories(ostrel_counters PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
