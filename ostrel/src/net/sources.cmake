# Network clients of the core: the websocket client over TLS.
zv_add_objects(ostrel_net ${CMAKE_CURRENT_LIST_DIR}/websocket_client.cpp)
