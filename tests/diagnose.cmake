# The diagnosis library, with the window's code-page reader as the
# independent check of its CP932 table and as the maker of CP932 mojibake.
add_executable(diagnose_test diagnose_test.cc)
target_link_libraries(diagnose_test PRIVATE kaidoku_diagnose kaidoku_text
  kaidoku_test_support GTest::gtest_main)
gtest_discover_tests(diagnose_test PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
