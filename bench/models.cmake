# Document model speed: pixel previews and compositing, music validation and
# previews, audio batches.
add_executable(bench_models ${CMAKE_CURRENT_LIST_DIR}/models_bench.cpp)
target_link_libraries(bench_models PRIVATE talvenor_model benchmark::benchmark)
