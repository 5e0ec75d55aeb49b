zv_add_objects(ostrel_time ${CMAKE_CURRENT_LIST_DIR}/time.cpp)
