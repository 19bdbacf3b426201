talvenor_test(test_pixel_exports LABEL unit SOURCES pixel/test_pixel_exports.cpp LIBS talvenor_store)
