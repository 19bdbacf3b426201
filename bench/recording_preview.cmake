# Seeking the recording preview against composing the same frame alone.
add_executable(bench_recording_preview ${CMAKE_CURRENT_LIST_DIR}/recording_preview_bench.cpp)
target_link_libraries(bench_recording_preview PRIVATE talvenor_ui benchmark::benchmark)
