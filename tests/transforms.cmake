add_executable(transforms_test
  transforms_test.cc
  repair_stream_test.cc
  charset_declaration_test.cc
)
target_link_libraries(transforms_test PRIVATE kaidoku_transforms kaidoku_test_support GTest::gtest_main)
gtest_discover_tests(transforms_test PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)

# Every vector kernel the CPU supports against the reference loops.
add_executable(transform_kernels_test transform_kernels_test.cc)
target_link_libraries(transform_kernels_test PRIVATE kaidoku_transforms kaidoku_test_support GTest::gtest_main)
gtest_discover_tests(transform_kernels_test PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
