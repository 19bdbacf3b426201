# Recordings: the model (snapshots, time map, composition) is pure and sits in
# the model library; the loader, video export and the encoder setting touch
# files and processes and sit in the store library.
target_sources(talvenor_model PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/recording.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recording_controls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recording_timestamp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exact_decimal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/timeline.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame_layout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/composition.cpp)

target_sources(talvenor_store PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/files/recording_load.cpp
  ${CMAKE_CURRENT_LIST_DIR}/files/recording_safe_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/files/encoder_probe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/files/encoder_run.cpp
  ${CMAKE_CURRENT_LIST_DIR}/files/export_records.cpp
  ${CMAKE_CURRENT_LIST_DIR}/files/export_publish.cpp
  ${CMAKE_CURRENT_LIST_DIR}/files/video_export.cpp
  ${CMAKE_CURRENT_LIST_DIR}/files/encoder_config.cpp)
