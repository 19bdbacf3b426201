talvenor_test(test_link_rpc LABEL e2e SOURCES link/test_rpc.cpp LIBS talvenor_link)
add_dependencies(test_link_rpc talvenor-core)
talvenor_test(test_link_platforms LABEL unit SOURCES link/test_platforms.cpp LIBS talvenor_link)
talvenor_test(test_link_client_config LABEL unit SOURCES link/test_client_config.cpp LIBS talvenor_link)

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

# The tool list under ajv's strict mode, and a few hundred random schema-valid
# arguments per tool, each answered with a result or a structured refusal.
add_test(NAME test_interop_schemas
  COMMAND ${CMAKE_COMMAND} -E env bash -c "d=$(mktemp -d) && '${TALVENOR_NODE_FOR_TESTS}' '${PROJECT_SOURCE_DIR}/tests/interop/schema_property.mjs' '${TALVENOR_RUNTIME_DIR}/src/cli.ts' \"$d\"; rc=$?; rm -rf \"$d\"; exit $rc")
set_tests_properties(test_interop_schemas PROPERTIES LABELS interop TIMEOUT 600)

# inspect with --vision on returns the shown revision's picture (same pixels as
# the verified preview), and text only with vision off.
add_test(NAME test_interop_vision
  COMMAND ${CMAKE_COMMAND} -E env bash -c "d=$(mktemp -d) && '${TALVENOR_NODE_FOR_TESTS}' '${PROJECT_SOURCE_DIR}/tests/interop/vision_client.mjs' '${TALVENOR_RUNTIME_DIR}/src/cli.ts' \"$d\"; rc=$?; rm -rf \"$d\"; exit $rc")
set_tests_properties(test_interop_vision PROPERTIES LABELS interop)

# One client configuration (mcp --join) owns a free project, joins a live
# owner's session, is told to reconnect when the owner ends.
add_test(NAME test_interop_join
  COMMAND ${CMAKE_COMMAND} -E env bash -c "d=$(mktemp -d) && '${TALVENOR_NODE_FOR_TESTS}' '${PROJECT_SOURCE_DIR}/tests/interop/join_client.mjs' '${TALVENOR_RUNTIME_DIR}/src/cli.ts' \"$d\"; rc=$?; rm -rf \"$d\"; exit $rc")
set_tests_properties(test_interop_join PROPERTIES LABELS interop)

# input read: the confirmed AI context reaches the client it names (images
# only with vision), others are refused, deliveries are recorded.
add_test(NAME test_interop_context
  COMMAND ${CMAKE_COMMAND} -E env bash -c "d=$(mktemp -d) && '${TALVENOR_NODE_FOR_TESTS}' '${PROJECT_SOURCE_DIR}/tests/interop/context_client.mjs' '${TALVENOR_RUNTIME_DIR}/src/cli.ts' \"$d\"; rc=$?; rm -rf \"$d\"; exit $rc")
set_tests_properties(test_interop_context PROPERTIES LABELS interop)
