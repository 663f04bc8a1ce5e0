# The byte transforms: each kernel beside memcpy and iconv in one run.
add_executable(transforms_bench transforms_bench.cc)
target_link_libraries(transforms_bench PRIVATE kaidoku_transforms kaidoku_sample_pages
  kaidoku_test_support benchmark::benchmark)
