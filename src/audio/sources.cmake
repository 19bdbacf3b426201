# The audio model is pure (model library): the contract, operations and the
# recognition of MPEG frames in bytes; intake, MP3 decoding and WAV
# publication touch disk (store library, the only user of Qt Multimedia there).
target_sources(talvenor_model PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/audio_contract.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_operations.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_op_rows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mp3_frames.cpp)
target_sources(talvenor_store PRIVATE ${CMAKE_CURRENT_LIST_DIR}/files/audio_files.cpp)
target_link_libraries(talvenor_store PUBLIC Qt6::Multimedia)
