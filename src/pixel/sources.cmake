# The pixel model (contract, operations, compositing) is pure and sits in the
# model library; its disk side (export publication) sits in the store library.
target_sources(talvenor_model PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/pixel_contract.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pixel_operations.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pixel_op_rows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pixel_line.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pixel_composite.cpp)
target_sources(talvenor_store PRIVATE ${CMAKE_CURRENT_LIST_DIR}/files/pixel_exports.cpp)
