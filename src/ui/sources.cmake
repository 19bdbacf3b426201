target_sources(talvenor_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ai_control_panel.h
  ${CMAKE_CURRENT_LIST_DIR}/ai_control_panel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/document_editor.h
  ${CMAKE_CURRENT_LIST_DIR}/document_editor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/image_region_view.h
  ${CMAKE_CURRENT_LIST_DIR}/image_region_view.cpp
  ${CMAKE_CURRENT_LIST_DIR}/input_panel.h
  ${CMAKE_CURRENT_LIST_DIR}/input_panel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/preview_view.h
  ${CMAKE_CURRENT_LIST_DIR}/preview_view.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main_window.h
  ${CMAKE_CURRENT_LIST_DIR}/main_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main_window_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main_window_form.cpp)
