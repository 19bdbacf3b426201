# The audio document's widgets and its player of the committed mix.
target_sources(talvenor_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/audio_playback.h
  ${CMAKE_CURRENT_LIST_DIR}/audio_playback.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_waveform.h
  ${CMAKE_CURRENT_LIST_DIR}/audio_waveform.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_timeline.h
  ${CMAKE_CURRENT_LIST_DIR}/audio_timeline.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_editor.h
  ${CMAKE_CURRENT_LIST_DIR}/audio_editor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_editor_layout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_editor_render.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_transport.h
  ${CMAKE_CURRENT_LIST_DIR}/audio_transport.cpp)
