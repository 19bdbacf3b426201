add_executable(bench_runtime runtime_bench.cpp)
target_link_libraries(bench_runtime PRIVATE talvenor_core_lib benchmark::benchmark)
target_compile_definitions(bench_runtime PRIVATE TALVENOR_BUILD_DIR_DEFAULT="${PROJECT_BINARY_DIR}")
add_dependencies(bench_runtime talvenor-core)

add_executable(bench_kinds kinds_bench.cpp)
target_link_libraries(bench_kinds PRIVATE talvenor_core_lib benchmark::benchmark)
