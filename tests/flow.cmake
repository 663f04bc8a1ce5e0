# The repair flow: its logic over a browser the test answers for (unit), and
# end to end in the real window (window; code page 932 through LC_ALL, which
# the system ANSI code page is read from; the locale need not be installed).
add_executable(flow_logic_test flow_logic_test.cc)
target_link_libraries(flow_logic_test PRIVATE
  kaidoku_repair_flow kaidoku_test_support GTest::gtest_main)
gtest_discover_tests(flow_logic_test PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)

if(KAIDOKU_GUI)
  add_executable(flow_window_test window_fixture.cc flow_window_test.cc)
  target_compile_definitions(flow_window_test PRIVATE
    KAIDOKU_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  target_link_libraries(flow_window_test PRIVATE
    kaidoku_app kaidoku_test_support PkgConfig::KAIDOKU_TEST_GTK GTest::gtest)
  add_test(NAME flow_window_test COMMAND flow_window_test)
  set_tests_properties(flow_window_test PROPERTIES
    LABELS window TIMEOUT 300 ENVIRONMENT "LC_ALL=ja_JP.UTF-8")
endif()
