# The audio document's widgets and its player of the committed mix.
target_sources(talvenor_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/audio_playback.h
  ${CMAKE_CURRENT_LIST_DIR}/audio_playback.cpp)
