// The one place that asks the processor what it has.
#include "smoothing/cpu.h"

#include "smoothing/smooth.h"

namespace zavok {

namespace {

CpuFeatures probe() {
  CpuFeatures f;
#if ZAVOK_X86_AVX2
  __builtin_cpu_init();
  f.avx2 = __builtin_cpu_supports("avx2");
  f.fma = __builtin_cpu_supports("fma");
#endif
  return f;
}

}  // namespace

const CpuFeatures& cpu_features() noexcept {
  static const CpuFeatures features = probe();
  return features;
}

bool vector_kernel_available() noexcept {
  const CpuFeatures& f = cpu_features();
  return f.avx2 && f.fma;
}

}  // namespace zavok
