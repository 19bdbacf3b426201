add_library(talvenor_test_raw_mcp STATIC runtime/raw_mcp.cpp)
target_link_libraries(talvenor_test_raw_mcp PUBLIC talvenor_base)
target_include_directories(talvenor_test_raw_mcp PUBLIC ${CMAKE_CURRENT_LIST_DIR})

add_executable(session_reader runtime/session_reader.cpp)
target_link_libraries(session_reader PRIVATE talvenor_test_raw_mcp)

talvenor_test(test_runtime_scene LABEL unit SOURCES runtime/test_scene.cpp LIBS talvenor_core_lib)
talvenor_test(test_runtime_store LABEL unit SOURCES runtime/test_store.cpp LIBS talvenor_core_lib)
# 2,050 edits to show the history stays bounded: under the sanitizers that is
# about 13 minutes on two cores, so the sanitizer run leaves it to this suite.
set_tests_properties(test_runtime_store PROPERTIES LABELS "unit;long")
talvenor_test(test_runtime_writer LABEL e2e SOURCES runtime/test_writer.cpp LIBS talvenor_test_raw_mcp Qt6::Gui)
talvenor_test(test_runtime_concurrency LABEL e2e SOURCES runtime/test_concurrency.cpp LIBS talvenor_test_raw_mcp)
talvenor_test(test_runtime_commands LABEL e2e SOURCES runtime/test_commands.cpp LIBS talvenor_test_raw_mcp)
add_dependencies(test_runtime_writer talvenor-core)
add_dependencies(test_runtime_concurrency talvenor-core session_reader)
add_dependencies(test_runtime_commands talvenor-core)
talvenor_test(test_runtime_midi LABEL interop SOURCES runtime/test_midi.cpp LIBS talvenor_core_lib)
talvenor_test(test_runtime_audio_codec LABEL interop SOURCES runtime/test_audio_codec.cpp LIBS talvenor_core_lib)
talvenor_test(test_runtime_pixel_render LABEL unit SOURCES runtime/test_pixel_render.cpp LIBS talvenor_core_lib)
talvenor_test(test_runtime_pixel_source LABEL unit SOURCES runtime/test_pixel_source.cpp LIBS talvenor_core_lib)
talvenor_test(test_runtime_pressure LABEL e2e SOURCES runtime/test_pressure.cpp LIBS talvenor_test_raw_mcp Qt6::Gui)
add_dependencies(test_runtime_pressure talvenor-core)
talvenor_test(test_runtime_kinds LABEL e2e SOURCES runtime/test_kinds.cpp LIBS talvenor_test_raw_mcp talvenor_store Qt6::Gui)
add_dependencies(test_runtime_kinds talvenor-core)
talvenor_test(test_runtime_merge_step LABEL unit SOURCES runtime/test_merge_step.cpp LIBS talvenor_core_lib)
talvenor_test(test_runtime_export_formats LABEL e2e SOURCES runtime/test_export_formats.cpp
  LIBS talvenor_test_raw_mcp talvenor_store)
add_dependencies(test_runtime_export_formats talvenor-core)
talvenor_test(test_runtime_dispatch LABEL unit SOURCES runtime/test_dispatch.cpp LIBS talvenor_core_lib)

# The writer with a crash point between a change's files and its head, for the crash tests.
add_executable(talvenor-core-faults runtime/faulty_core.cpp ${PROJECT_SOURCE_DIR}/runtime/main.cpp)
set_source_files_properties(${PROJECT_SOURCE_DIR}/runtime/main.cpp PROPERTIES
  COMPILE_DEFINITIONS main=talvenor_core_main)
target_link_libraries(talvenor-core-faults PRIVATE talvenor_core_lib)
talvenor_test(test_runtime_limits LABEL e2e SOURCES runtime/test_limits.cpp LIBS talvenor_test_raw_mcp talvenor_store Qt6::Gui)
target_compile_definitions(test_runtime_limits PRIVATE
  TALVENOR_FAULTY_CORE="$<TARGET_FILE:talvenor-core-faults>")
add_dependencies(test_runtime_limits talvenor-core talvenor-core-faults)

# Random kills across every kind of change; scripts/kill-soak.sh runs it longer.
talvenor_test(test_runtime_kill_soak LABEL e2e SOURCES runtime/test_kill_soak.cpp LIBS talvenor_test_raw_mcp)
add_dependencies(test_runtime_kill_soak talvenor-core)
set_tests_properties(test_runtime_kill_soak PROPERTIES ENVIRONMENT
  "QT_QPA_PLATFORM=offscreen;TALVENOR_SOURCE_DIR=${PROJECT_SOURCE_DIR};TALVENOR_BUILD_DIR=${PROJECT_BINARY_DIR};TALVENOR_SOAK_SECONDS=60")
