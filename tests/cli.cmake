# kaidoku-repair, run as a real child process.
add_executable(cli_test
  cli_runner.cc
  cli_auto_test.cc
  cli_options_test.cc
  cli_output_test.cc
  cli_repair_test.cc
  cli_sources_test.cc
  hostile_server_test.cc
)
target_link_libraries(cli_test PRIVATE kaidoku_transforms kaidoku_download
  kaidoku_test_support GTest::gtest_main)
target_compile_definitions(cli_test PRIVATE
  KAIDOKU_REPAIR_PATH="$<TARGET_FILE:kaidoku-repair>"
  KAIDOKU_VERSION="${PROJECT_VERSION}")
add_dependencies(cli_test kaidoku-repair)
gtest_discover_tests(cli_test PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
