talvenor_test(test_shell_appearance LABEL gui SOURCES shell/test_appearance.cpp LIBS talvenor_ui)
talvenor_test(test_shell_preferences LABEL unit SOURCES shell/test_preferences.cpp LIBS talvenor_ui)
talvenor_test(test_shell_startup LABEL gui SOURCES shell/test_startup.cpp LIBS talvenor_ui)
add_dependencies(test_shell_startup talvenor)
