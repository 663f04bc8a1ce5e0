find_package(ZLIB REQUIRED)
add_executable(download_test download_test.cc download_failing_new.cc)
target_link_libraries(download_test PRIVATE kaidoku_download kaidoku_test_support
  ZLIB::ZLIB GTest::gtest_main)
gtest_discover_tests(download_test PROPERTIES LABELS unit TIMEOUT 120 DISCOVERY_TIMEOUT 60)
