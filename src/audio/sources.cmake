target_sources(talvenor_model PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/audio_contract.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_operations.cpp)
