target_sources(talvenor_store PRIVATE ${CMAKE_CURRENT_LIST_DIR}/pixel_exports.cpp)
