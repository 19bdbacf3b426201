target_sources(talvenor_model PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/audio_contract.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_operations.cpp)
target_sources(talvenor_store PRIVATE ${CMAKE_CURRENT_LIST_DIR}/audio_files.cpp ${CMAKE_CURRENT_LIST_DIR}/mp3_frames.cpp)
target_link_libraries(talvenor_store PUBLIC Qt6::Multimedia)
