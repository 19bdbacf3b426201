talvenor_test(test_store_session LABEL unit SOURCES store/test_native_session.cpp LIBS talvenor_store)
