# Waveform timeline painting against drawing the same peaks precomputed.
add_executable(bench_audio_timeline ${CMAKE_CURRENT_LIST_DIR}/audio_timeline_bench.cpp)
target_link_libraries(bench_audio_timeline PRIVATE talvenor_ui benchmark::benchmark)
