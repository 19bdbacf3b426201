# The recordings tab of the document page.
target_sources(talvenor_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/recording_panel.h
  ${CMAKE_CURRENT_LIST_DIR}/recording_panel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recording_preview.h
  ${CMAKE_CURRENT_LIST_DIR}/recording_preview.cpp)
