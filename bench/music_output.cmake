# Time from Play (a song at the note limit) and from a placed note to the
# first audible sample: a private PulseAudio daemon's null sink, recorded with parec.
add_executable(bench_music_output ${CMAKE_CURRENT_LIST_DIR}/music_output_bench.cpp)
target_include_directories(bench_music_output PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(bench_music_output PRIVATE talvenor_ui benchmark::benchmark)
