# The controller's idle refresh (nothing changed) against one stat of the
# session file.
add_executable(bench_controller ${CMAKE_CURRENT_LIST_DIR}/controller_bench.cpp)
target_link_libraries(bench_controller PRIVATE talvenor_controller talvenor_test_raw_mcp
                                                benchmark::benchmark)
