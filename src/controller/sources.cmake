target_sources(talvenor_controller PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/controller.h
  ${CMAKE_CURRENT_LIST_DIR}/controller_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/controller_core.cpp
  ${CMAKE_CURRENT_LIST_DIR}/controller_edits.cpp
  ${CMAKE_CURRENT_LIST_DIR}/controller_exports.cpp
  ${CMAKE_CURRENT_LIST_DIR}/controller_gate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/controller_recording.cpp
  ${CMAKE_CURRENT_LIST_DIR}/controller_inputs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/controller_audio_export.cpp
  ${CMAKE_CURRENT_LIST_DIR}/controller_audio_import.cpp
  ${CMAKE_CURRENT_LIST_DIR}/controller_music_export.cpp
  ${CMAKE_CURRENT_LIST_DIR}/worker_lane.h
  ${CMAKE_CURRENT_LIST_DIR}/worker_lane.cpp)
