# Time from Play to the first audible sample on a real sound server: starts a
# private PulseAudio daemon with a null sink and records it with parec.
add_executable(bench_audio_output ${CMAKE_CURRENT_LIST_DIR}/audio_output_bench.cpp)
target_include_directories(bench_audio_output PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(bench_audio_output PRIVATE talvenor_ui benchmark::benchmark)
