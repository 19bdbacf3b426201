target_sources(talvenor_controller PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/alias_dialog.h
  ${CMAKE_CURRENT_LIST_DIR}/alias_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connect_dialog.h
  ${CMAKE_CURRENT_LIST_DIR}/connect_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/editors.h
  ${CMAKE_CURRENT_LIST_DIR}/editors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pixel_size_dialog.h
  ${CMAKE_CURRENT_LIST_DIR}/pixel_size_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/workspace_window.h
  ${CMAKE_CURRENT_LIST_DIR}/workspace_window.cpp)
