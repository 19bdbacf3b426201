# The vector canvas while a person drags: one drag step's repaint against the
# repaint of a view that only moves its selection outline.
add_executable(bench_canvas ${CMAKE_CURRENT_LIST_DIR}/canvas_bench.cpp)
target_link_libraries(bench_canvas PRIVATE talvenor_ui benchmark::benchmark)
