# inspect with the picture against producing the same PNG alone (issue 27).
add_executable(bench_vision vision_bench.cpp)
target_link_libraries(bench_vision PRIVATE talvenor_core_lib benchmark::benchmark)
