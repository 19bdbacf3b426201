# The music model is pure (model library); MIDI intake and export publication
# touch disk (store library).
target_sources(talvenor_model PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/music_records.cpp
  ${CMAKE_CURRENT_LIST_DIR}/music_contract.cpp
  ${CMAKE_CURRENT_LIST_DIR}/music_serialize.cpp
  ${CMAKE_CURRENT_LIST_DIR}/music_operations.cpp
  ${CMAKE_CURRENT_LIST_DIR}/music_op_rows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/music_bars.cpp)
target_sources(talvenor_store PRIVATE ${CMAKE_CURRENT_LIST_DIR}/files/music_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/files/music_synth.h ${CMAKE_CURRENT_LIST_DIR}/files/music_synth.cpp)
