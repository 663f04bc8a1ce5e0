add_library(kaidoku_test_support STATIC support/bytes.cc)
target_link_libraries(kaidoku_test_support PUBLIC GTest::gtest)
