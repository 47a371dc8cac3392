// The one place that asks the processor what it has.
#include "round-as-written.h"

#include "smoothing/cpu.h"

#include <cctype>
#include <cstdlib>
#include <cstring>


namespace zavok {

namespace {

CpuFeatures probe() {
  CpuFeatures f;
#if ZAVOK_X86_AVX2
  __builtin_cpu_init();
  f.avx2 = __builtin_cpu_supports("avx2");
  f.fma = __builtin_cpu_supports("fma");
  // libgcc and compiler-rt check the system's register state (XGETBV) too.
  f.avx512f = __builtin_cpu_supports("avx512f");
#endif
  return f;
}

}  // namespace

const CpuFeatures& cpu_features() noexcept {
  static const CpuFeatures features = probe();
  return features;
}

bool simd_allowed() noexcept {
  const char* value = std::getenv("ZAVOK_SIMD");
  if (!value) return true;
  // Lower case of at most "false", so that FALSE, False and the like count.
  char word[6] = {0};
  std::size_t n = 0;
  for (; value[n] != '\0'; ++n) {
    if (n == sizeof word - 1) return true;
    word[n] = static_cast<char>(std::tolower(static_cast<unsigned char>(value[n])));
  }
  return std::strcmp(word, "0") != 0 && std::strcmp(word, "false") != 0 &&
         std::strcmp(word, "no") != 0 && std::strcmp(word, "off") != 0;
}

bool vector_kernel_available() noexcept {
  const CpuFeatures& f = cpu_features();
  return f.avx2 && f.fma;
}

}  // namespace zavok
