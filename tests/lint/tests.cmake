talvenor_test(test_lint_layers LABEL lint SOURCES lint/test_layers.cpp LIBS Qt6::Core)
