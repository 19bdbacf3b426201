# The pixel editor's widgets: canvas, editor, panels.
target_sources(talvenor_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/pixel_canvas.h
  ${CMAKE_CURRENT_LIST_DIR}/pixel_canvas.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pixel_editor.h
  ${CMAKE_CURRENT_LIST_DIR}/pixel_editor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pixel_panels.cpp)
