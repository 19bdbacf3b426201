# The music editor's widgets join the ui library.
target_sources(talvenor_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/music_playback.h
  ${CMAKE_CURRENT_LIST_DIR}/music_playback.cpp
  ${CMAKE_CURRENT_LIST_DIR}/music_settings.h
  ${CMAKE_CURRENT_LIST_DIR}/music_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/music_editor_transport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/piano_roll.h
  ${CMAKE_CURRENT_LIST_DIR}/piano_roll.cpp
  ${CMAKE_CURRENT_LIST_DIR}/music_editor.h
  ${CMAKE_CURRENT_LIST_DIR}/music_editor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/music_editor_layout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/music_editor_source.cpp)
