# The Debian package, packed from this tested tree (no second build), validated,
# unpacked and run (needs the network-free validators from scripts/setup.sh).
add_test(NAME test_packaging_deb COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_package.sh ${CMAKE_BINARY_DIR})
set_tests_properties(test_packaging_deb PROPERTIES LABELS e2e RUN_SERIAL TRUE TIMEOUT 1500)
