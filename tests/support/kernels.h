// The transform kernels this CPU runs, for the tests, the benchmarks and the
// fuzz targets that go through each of them.
#pragma once

#include <vector>

#include "repair/transform_kernels.h"

namespace kaidoku::testing {

// Every kernel this CPU runs, the reference loop first.
inline std::vector<Kernel> SupportedKernels() {
  std::vector<Kernel> kernels;
  for (Kernel k :
       {Kernel::kScalar, Kernel::kSsse3, Kernel::kAvx2, Kernel::kAvx512Vbmi2}) {
    if (KernelSupported(k)) kernels.push_back(k);
  }
  return kernels;
}

}  // namespace kaidoku::testing
