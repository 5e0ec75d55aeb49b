# Identity: the local credential store and the identity client.
zv_add_objects(ostrel_identity
  ${CMAKE_CURRENT_LIST_DIR}/credential_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/halvex_id.cpp
  ${CMAKE_CURRENT_LIST_DIR}/local_binding.cpp)
