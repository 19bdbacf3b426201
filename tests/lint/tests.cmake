talvenor_test(test_lint_layers LABEL lint SOURCES lint/test_layers.cpp LIBS Qt6::Core)
# Every C++ source is formatted with the repository's .clang-format (scripts/format.sh fixes it).
add_test(NAME test_lint_format COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/format.sh --check)
set_tests_properties(test_lint_format PROPERTIES LABELS lint)
