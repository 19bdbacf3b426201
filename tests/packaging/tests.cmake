# The Debian package: built, validated, unpacked and run (needs the network-free
# validators from scripts/setup.sh; builds a sibling tree in build-package/).
add_test(NAME test_packaging_deb COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_package.sh)
set_tests_properties(test_packaging_deb PROPERTIES LABELS e2e RUN_SERIAL TRUE TIMEOUT 1500)
