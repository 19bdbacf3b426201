add_library(talvenor_test_raw_mcp STATIC runtime/raw_mcp.cpp)
target_link_libraries(talvenor_test_raw_mcp PUBLIC talvenor_base)
target_include_directories(talvenor_test_raw_mcp PUBLIC ${CMAKE_CURRENT_LIST_DIR})

add_executable(session_reader runtime/session_reader.cpp)
target_link_libraries(session_reader PRIVATE talvenor_test_raw_mcp)

talvenor_test(test_runtime_scene LABEL unit SOURCES runtime/test_scene.cpp LIBS talvenor_core_lib)
talvenor_test(test_runtime_writer LABEL e2e SOURCES runtime/test_writer.cpp LIBS talvenor_test_raw_mcp Qt6::Gui)
talvenor_test(test_runtime_concurrency LABEL e2e SOURCES runtime/test_concurrency.cpp LIBS talvenor_test_raw_mcp)
talvenor_test(test_runtime_commands LABEL e2e SOURCES runtime/test_commands.cpp LIBS talvenor_test_raw_mcp)
add_dependencies(test_runtime_writer talvenor-core)
add_dependencies(test_runtime_concurrency talvenor-core session_reader)
add_dependencies(test_runtime_commands talvenor-core)
