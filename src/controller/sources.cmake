target_sources(talvenor_controller PRIVATE ${CMAKE_CURRENT_LIST_DIR}/app_start.cpp)
