talvenor_test(test_store_session LABEL unit SOURCES store/test_native_session.cpp LIBS talvenor_store)
talvenor_test(test_store_files LABEL unit SOURCES store/test_store_files.cpp LIBS talvenor_store Qt6::Gui)
talvenor_test(test_store_state LABEL unit SOURCES store/test_state_view.cpp LIBS talvenor_store)
talvenor_test(test_store_export_permissions LABEL unit SOURCES store/test_export_permissions.cpp LIBS talvenor_store)
