# Page rendering speed: keyed refresh against a full rebuild, set_state of a large record.
add_executable(bench_ui ${CMAKE_CURRENT_LIST_DIR}/ui_bench.cpp)
target_link_libraries(bench_ui PRIVATE talvenor_ui benchmark::benchmark)
