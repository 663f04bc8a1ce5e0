add_executable(transforms_test
  transforms_test.cc
  repair_stream_test.cc
)
target_link_libraries(transforms_test PRIVATE kaidoku_transforms kaidoku_test_support GTest::gtest_main)
gtest_discover_tests(transforms_test PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
