add_executable(code_page_test code_page_test.cc)
target_link_libraries(code_page_test PRIVATE kaidoku_text kaidoku_test_support GTest::gtest_main)
gtest_discover_tests(code_page_test PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
# Microsoft's best-fit tables, where a checkout has the shared reference folder
# beside it; the test that reads them skips when they aren't there.
target_compile_definitions(code_page_test PRIVATE
  KAIDOKU_BESTFIT_DIR="${PROJECT_SOURCE_DIR}/../shared/reference/bestfit")
