target_sources(talvenor_link PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/aliases.h
  ${CMAKE_CURRENT_LIST_DIR}/aliases.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rpc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platforms.cpp
  ${CMAKE_CURRENT_LIST_DIR}/package_verification.cpp
  ${CMAKE_CURRENT_LIST_DIR}/client_config.cpp)
