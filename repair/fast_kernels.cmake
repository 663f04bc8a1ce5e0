# The vector kernels. Each file gets the flags of its own instruction set; the
# global flags stay at the baseline, and the dispatcher picks a kernel only
# when the CPU (and for AVX-512 the OS) supports it.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  target_sources(kaidoku_transforms PRIVATE
    transforms_ssse3.cc
    transforms_avx2.cc
    transforms_avx512.cc
  )
  set_source_files_properties(transforms_ssse3.cc PROPERTIES
    COMPILE_OPTIONS "-mssse3")
  set_source_files_properties(transforms_avx2.cc PROPERTIES
    COMPILE_OPTIONS "-mavx2;-mpopcnt;-mbmi;-mbmi2")
  set_source_files_properties(transforms_avx512.cc PROPERTIES
    COMPILE_OPTIONS "-mavx512f;-mavx512bw;-mavx512vbmi2;-mpopcnt;-mbmi;-mbmi2")
  target_compile_definitions(kaidoku_transforms PRIVATE KAIDOKU_X86_KERNELS=1)
endif()
