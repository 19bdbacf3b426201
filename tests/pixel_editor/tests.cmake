talvenor_test(test_pixel_editor LABEL gui SOURCES pixel_editor/test_pixel_editor.cpp LIBS talvenor_ui)
