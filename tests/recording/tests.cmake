# Recordings: model (snapshots, time map), composition (needs a GUI
# application), export through Debian's ffmpeg, and the encoder setting.
add_library(talvenor_recording_fixture STATIC ${CMAKE_CURRENT_LIST_DIR}/recording_fixture.cpp)
target_link_libraries(talvenor_recording_fixture PUBLIC talvenor_store)
target_include_directories(talvenor_recording_fixture PUBLIC ${CMAKE_CURRENT_LIST_DIR})

talvenor_test(test_recording_model LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_recording_model.cpp LIBS talvenor_recording_fixture)

talvenor_test(test_recording_timeline LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_recording_timeline.cpp LIBS talvenor_recording_fixture)

talvenor_test(test_recording_composition LABEL gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_recording_composition.cpp LIBS talvenor_recording_fixture)

add_library(talvenor_export_fixture STATIC ${CMAKE_CURRENT_LIST_DIR}/export_fixture.cpp)
target_link_libraries(talvenor_export_fixture PUBLIC Qt6::Core)
target_include_directories(talvenor_export_fixture PUBLIC ${CMAKE_CURRENT_LIST_DIR})

talvenor_test(test_recording_export LABEL e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_recording_export.cpp
  LIBS talvenor_store talvenor_recording_fixture talvenor_export_fixture)

talvenor_test(test_recording_export_stall LABEL e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_recording_export_stall.cpp
  LIBS talvenor_store talvenor_recording_fixture talvenor_export_fixture)

talvenor_test(test_encoder_config LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_encoder_config.cpp LIBS talvenor_store)
talvenor_test(test_recording_panel LABEL gui SOURCES recording/test_recording_panel.cpp LIBS talvenor_ui)
talvenor_test(test_recording_preview LABEL gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_recording_preview.cpp LIBS talvenor_ui talvenor_recording_fixture)
