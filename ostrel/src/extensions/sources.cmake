# Strategy extensions: the target-position agent and the market-making strategy.
zv_add_objects(ostrel_extensions
  ${CMAKE_CURRENT_LIST_DIR}/target_pos_agent.cpp
  ${CMAKE_CURRENT_LIST_DIR}/market_maker_strategy.cpp)
target_include_directories(ostrel_extensions PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
