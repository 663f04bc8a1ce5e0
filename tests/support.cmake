find_package(Threads REQUIRED)
add_library(kaidoku_test_support STATIC
  support/bytes.cc
  support/iconv.cc
  support/loopback_server.cc
)
target_link_libraries(kaidoku_test_support PUBLIC GTest::gtest Threads::Threads)

add_executable(support_test loopback_server_test.cc damage_test.cc)
target_link_libraries(support_test PRIVATE kaidoku_test_support GTest::gtest_main)
gtest_discover_tests(support_test PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
