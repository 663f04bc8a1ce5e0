# The repair flow: its logic over a browser the test answers for (unit), and
# end to end in the real window (window; code page 932 through LC_ALL, which
# the system ANSI code page is read from; the locale need not be installed).
add_executable(flow_logic_test flow_logic_test.cc)
target_link_libraries(flow_logic_test PRIVATE
  kaidoku_repair_flow kaidoku_test_support GTest::gtest_main)
gtest_discover_tests(flow_logic_test PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
