# Pixel editor speed and memory: painting the visible part of a zoomed frame,
# one pencil step on the largest document, and what the editor holds.
add_executable(bench_pixel_editor ${CMAKE_CURRENT_LIST_DIR}/pixel_editor_bench.cpp)
target_link_libraries(bench_pixel_editor PRIVATE talvenor_ui benchmark::benchmark)
