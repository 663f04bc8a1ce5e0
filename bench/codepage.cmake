add_executable(code_page_bench code_page_bench.cc)
target_link_libraries(code_page_bench PRIVATE kaidoku_text kaidoku_test_support
  benchmark::benchmark benchmark::benchmark_main)
