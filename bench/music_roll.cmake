# Piano roll painting and hit testing on a song at the note limit.
add_executable(bench_music_roll ${CMAKE_CURRENT_LIST_DIR}/music_roll_bench.cpp)
target_link_libraries(bench_music_roll PRIVATE talvenor_ui benchmark::benchmark)
