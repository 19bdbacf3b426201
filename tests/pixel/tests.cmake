talvenor_test(test_pixel_contract LABEL unit SOURCES pixel/test_pixel_contract.cpp LIBS talvenor_model)
talvenor_test(test_pixel_operations LABEL unit SOURCES pixel/test_pixel_operations.cpp LIBS talvenor_model)
talvenor_test(test_pixel_exports LABEL unit SOURCES pixel/test_pixel_exports.cpp LIBS talvenor_store)
