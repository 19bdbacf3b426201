target_sources(talvenor_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/button_rows.h
  ${CMAKE_CURRENT_LIST_DIR}/button_rows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/folder_dialog.h
  ${CMAKE_CURRENT_LIST_DIR}/folder_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fitted_tabs.h
  ${CMAKE_CURRENT_LIST_DIR}/fitted_tabs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flow_layout.h
  ${CMAKE_CURRENT_LIST_DIR}/flow_layout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scroll_column.h
  ${CMAKE_CURRENT_LIST_DIR}/scroll_column.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_frame.h
  ${CMAKE_CURRENT_LIST_DIR}/window_frame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wheel_guard.h
  ${CMAKE_CURRENT_LIST_DIR}/wheel_guard.cpp)
