# The repair flow: our own work for one click on a 1 MiB page from loopback,
# and the click in the real window beside the view loading the correct page.
if(KAIDOKU_GUI)
  pkg_check_modules(KAIDOKU_BENCH_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
  add_executable(flow_bench flow_bench.cc)
  target_compile_definitions(flow_bench PRIVATE
    KAIDOKU_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  target_link_libraries(flow_bench PRIVATE
    kaidoku_app kaidoku_page_memory kaidoku_test_support kaidoku_sample_pages PkgConfig::KAIDOKU_BENCH_GTK
    benchmark::benchmark)
endif()
