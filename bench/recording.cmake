# Recording export speed: composing a 1080p frame, and a 600-frame export
# against FFmpeg encoding the same raw frames from a file.
add_executable(bench_recording ${CMAKE_CURRENT_LIST_DIR}/recording_bench.cpp)
target_link_libraries(bench_recording PRIVATE talvenor_store benchmark::benchmark)
