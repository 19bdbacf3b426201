# Session store speed: building the state of a revision with large artifacts,
# and copying a large bundle, each against reading and hashing the same bytes.
add_executable(bench_store ${CMAKE_CURRENT_LIST_DIR}/store_bench.cpp)
target_link_libraries(bench_store PRIVATE talvenor_store benchmark::benchmark)
