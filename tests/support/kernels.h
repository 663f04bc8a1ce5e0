// The transform kernels this CPU runs, for the tests, the benchmarks and the
// fuzz targets that go through each of them.
#pragma once

#include <vector>

#include "repair/transform_kernels.h"

namespace kaidoku::testing {

// Every kernel this CPU runs, the reference loops first.
inline std::vector<const TransformKernel*> SupportedKernels() {
  std::vector<const TransformKernel*> kernels;
  for (const TransformKernel* k : AllKernels()) {
    if (KernelSupported(*k)) kernels.push_back(k);
  }
  return kernels;
}

// The reference loops, as a kernel.
inline const TransformKernel& ScalarKernel() { return *AllKernels().front(); }

}  // namespace kaidoku::testing
