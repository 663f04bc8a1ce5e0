# The diagnosis of a 1 MiB page with mixed damage, beside memcpy and the
# fixed repair with its code-page conversion.
add_executable(diagnose_bench diagnose_bench.cc)
target_link_libraries(diagnose_bench PRIVATE kaidoku_diagnose kaidoku_transforms
  kaidoku_text kaidoku_sample_pages
  benchmark::benchmark benchmark::benchmark_main)
