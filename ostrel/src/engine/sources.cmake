# The engine: ZvApi::Create, the cycle, commands, services, the stores the core owns.
zv_add_objects(ostrel_engine
  ${CMAKE_CURRENT_LIST_DIR}/account_his_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/engine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/service_registry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_control.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trade_unit_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wake_fd.cpp)
