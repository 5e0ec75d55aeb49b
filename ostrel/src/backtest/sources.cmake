# The backtest service and the engine service that runs a core on its clock.
zv_add_objects(ostrel_backtest ${CMAKE_CURRENT_LIST_DIR}/backtest_service.cpp)
target_include_directories(ostrel_backtest PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
