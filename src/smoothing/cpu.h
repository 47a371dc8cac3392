// Which vector instructions this build may use and this processor has. The
// library is compiled for the baseline of its architecture; AVX2 code lives in
// functions with target attributes and runs only where the probe says so.
#ifndef ZAVOK_SMOOTHING_CPU_H
#define ZAVOK_SMOOTHING_CPU_H

// x86 compilers that take target attributes and the AVX2 intrinsics.
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define ZAVOK_X86_AVX2 1
#else
#define ZAVOK_X86_AVX2 0
#endif

namespace zavok {

struct CpuFeatures {
  bool avx2 = false;
  bool fma = false;
};

// The processor's features, probed once; all false off x86.
const CpuFeatures& cpu_features() noexcept;

}  // namespace zavok

#endif
