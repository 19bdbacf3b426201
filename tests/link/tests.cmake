talvenor_test(test_link_rpc LABEL e2e SOURCES link/test_rpc.cpp LIBS talvenor_link)
add_dependencies(test_link_rpc talvenor-core)
talvenor_test(test_link_platforms LABEL unit SOURCES link/test_platforms.cpp LIBS talvenor_link)
