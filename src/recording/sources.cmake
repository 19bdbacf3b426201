# Recordings: the model half (snapshots, time map, composition) goes into the
# model library; export and the encoder setting touch files and processes and
# go into the store library.
target_sources(talvenor_model PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/recording.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recording_load.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recording_controls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recording_safe_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recording_paths.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recording_timestamp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exact_decimal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/timeline.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame_layout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/composition.cpp)

target_sources(talvenor_store PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/encoder_probe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/encoder_run.cpp
  ${CMAKE_CURRENT_LIST_DIR}/export_records.cpp
  ${CMAKE_CURRENT_LIST_DIR}/export_publish.cpp
  ${CMAKE_CURRENT_LIST_DIR}/video_export.cpp
  ${CMAKE_CURRENT_LIST_DIR}/encoder_config.cpp)
