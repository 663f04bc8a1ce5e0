# kaidoku-repair as a whole process on a 64 MiB damaged page, beside cat and
# iconv on the same file.
add_executable(cli_bench cli_bench.cc)
target_link_libraries(cli_bench PRIVATE kaidoku_sample_pages benchmark::benchmark
  benchmark::benchmark_main)
target_compile_definitions(cli_bench PRIVATE
  KAIDOKU_REPAIR_PATH="$<TARGET_FILE:kaidoku-repair>")
add_dependencies(cli_bench kaidoku-repair)
