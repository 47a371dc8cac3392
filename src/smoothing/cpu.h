// Which vector instructions this build may use and this processor has. The
// library is compiled for the baseline of its architecture; AVX2 code lives in
// functions with target attributes and runs only where the probe says so.
#ifndef ZAVOK_SMOOTHING_CPU_H
#define ZAVOK_SMOOTHING_CPU_H

// x86 compilers that take target attributes and the AVX2 intrinsics.
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define ZAVOK_X86_AVX2 1
// The one way a function asks for vector instructions: AVX2 alone for the
// exact passes (no fused multiply-add can reach their arithmetic), AVX2 and
// FMA for the vectorised search and the C library's exp, which fuse where
// their algorithms say. Such functions run only where the probe below says
// the CPU has it; kernels carry the suffix _avx2.
#define ZAVOK_TARGET_AVX2 __attribute__((target("avx2")))
#define ZAVOK_TARGET_AVX2_FMA __attribute__((target("avx2,fma")))
// The same on eight lanes, where a 512-bit division costs what a 256-bit
// one does; suffix _avx512.
#define ZAVOK_TARGET_AVX512 __attribute__((target("avx2,avx512f")))
#define ZAVOK_TARGET_AVX512_FMA __attribute__((target("avx2,fma,avx512f")))
#else
#define ZAVOK_X86_AVX2 0
#endif

namespace zavok {

struct CpuFeatures {
  bool avx2 = false;
  bool fma = false;
  // AVX-512F, and a system that saves its registers.
  bool avx512f = false;
};

// The processor's features, probed once; all false off x86.
const CpuFeatures& cpu_features() noexcept;

// Whether this CPU runs the vectorised kernel (AVX2 and FMA); where it does
// not (arm64 among others), exact = false gives the exact path's results.
bool vector_kernel_available() noexcept;

// false when the environment variable ZAVOK_SIMD is 0 (or false, no, off,
// in any case): then no call runs SIMD code, whatever SmoothParams::simd
// says. Read afresh on every call of smooth() (and of this function).
bool simd_allowed() noexcept;

}  // namespace zavok

#endif
