talvenor_test(test_link_rpc LABEL e2e SOURCES link/test_rpc.cpp LIBS talvenor_link)
add_dependencies(test_link_rpc talvenor-core)
talvenor_test(test_link_platforms LABEL unit SOURCES link/test_platforms.cpp LIBS talvenor_link)

# The official MCP SDK client against the runtime (npm packages pinned in tests/interop).
find_program(TALVENOR_NODE_FOR_TESTS node)
if(NOT TALVENOR_NODE_FOR_TESTS)
  set(TALVENOR_NODE_FOR_TESTS node)  # the test then fails: node is required, not optional
endif()
add_test(NAME test_interop_mcp_sdk
  COMMAND ${CMAKE_COMMAND} -E env bash -c "d=$(mktemp -d) && '${TALVENOR_NODE_FOR_TESTS}' '${PROJECT_SOURCE_DIR}/tests/interop/sdk_client.mjs' '${TALVENOR_RUNTIME_DIR}/src/cli.ts' \"$d\"; rc=$?; rm -rf \"$d\"; exit $rc")
set_tests_properties(test_interop_mcp_sdk PROPERTIES LABELS interop)

# --verify-package from a tree installed by cmake --install (packaged layout, bundled runtime/node).
talvenor_test(test_link_package_verification LABEL e2e SOURCES link/test_package_verification.cpp LIBS talvenor_link)
target_compile_definitions(test_link_package_verification PRIVATE TALVENOR_CMAKE_COMMAND="${CMAKE_COMMAND}")
add_dependencies(test_link_package_verification talvenor talvenor-core)
talvenor_test(test_link_aliases LABEL unit SOURCES link/test_aliases.cpp LIBS talvenor_link)
