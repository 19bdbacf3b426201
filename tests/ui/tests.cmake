talvenor_test(test_ui_button_rows LABEL gui SOURCES ui/test_button_rows.cpp LIBS talvenor_ui)
