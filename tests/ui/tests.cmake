talvenor_test(test_ui_button_rows LABEL gui SOURCES ui/test_button_rows.cpp LIBS talvenor_ui)
talvenor_test(test_ui_document_page LABEL gui SOURCES ui/test_document_page.cpp LIBS talvenor_ui talvenor_test_raw_mcp)
add_dependencies(test_ui_document_page talvenor-core talvenor_runtime_folder)
talvenor_test(test_ui_ai_control LABEL gui SOURCES ui/test_ai_control_panel.cpp LIBS talvenor_ui)
