# Video export as the recordings tab sees it: how often progress reaches the
# panel and how fast a cancel takes effect, on a recording made by the real
# writer and encoded by the system's FFmpeg through the controller.
add_executable(bench_recording_export ${CMAKE_CURRENT_LIST_DIR}/recording_export_bench.cpp)
target_link_libraries(bench_recording_export PRIVATE talvenor_controller talvenor_test_raw_mcp
                                                       benchmark::benchmark)
add_dependencies(bench_recording_export talvenor-core talvenor_runtime_folder)
