zv_add_objects(ostrel_core ${CMAKE_CURRENT_LIST_DIR}/version.cpp)
