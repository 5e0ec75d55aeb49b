# The engine: ZvApi::Create, the cycle, commands, services.
zv_add_objects(ostrel_engine
  ${CMAKE_CURRENT_LIST_DIR}/service_registry.cpp)
