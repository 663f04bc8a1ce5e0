# Each target checks a transform against its reference: the kernels against the
# reference loops, the streams against the whole-text functions. The replay
# programs run the committed corpus under CTest; with KAIDOKU_LIBFUZZER the
# same sources also build as libFuzzer programs (clang only).
set(KAIDOKU_FUZZ_TARGETS fold_pairs replace_nuls repair_sections streams
                          charset_declaration diagnose)
if(KAIDOKU_LIBFUZZER)
  # Coverage feedback from the code under test, not just the targets.
  target_compile_options(kaidoku_transforms PRIVATE -fsanitize=fuzzer-no-link)
endif()
foreach(target ${KAIDOKU_FUZZ_TARGETS})
  add_executable(${target}_replay ${target}_fuzz.cc replay_main.cc)
  target_link_libraries(${target}_replay PRIVATE kaidoku_transforms)
  add_test(NAME fuzz_replay_${target}
           COMMAND ${target}_replay ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${target})
  set_tests_properties(fuzz_replay_${target} PROPERTIES LABELS unit)
  if(KAIDOKU_LIBFUZZER)
    add_executable(${target}_fuzzer ${target}_fuzz.cc)
    target_compile_options(${target}_fuzzer PRIVATE -fsanitize=fuzzer)
    target_link_options(${target}_fuzzer PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${target}_fuzzer PRIVATE kaidoku_transforms)
  endif()
endforeach()
# The diagnosis target needs its own library as well.
target_link_libraries(diagnose_replay PRIVATE kaidoku_diagnose)
if(KAIDOKU_LIBFUZZER)
  target_compile_options(kaidoku_diagnose PRIVATE -fsanitize=fuzzer-no-link)
  target_link_libraries(diagnose_fuzzer PRIVATE kaidoku_diagnose)
endif()
