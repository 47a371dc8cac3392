// The C library's exp, four lanes at a time and to the bit, where the C
// library is one whose exp we know: the GNU C library's (2.28 and later)
// on x86-64 with FMA, which rounds e^x as 2^(k/128) (1 + p(r)) with a
// 128-entry table and a degree-5 polynomial. Its operations are repeated
// here in its order, fused exactly where its FMA build fuses them; a check
// against the library's own exp on first use decides whether the exact
// search may use this form at all.
#include "round-as-written.h"

#include "smoothing/libm-exp.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "smoothing/cpu.h"

#if ZAVOK_X86_AVX2 && defined(__x86_64__) && defined(__GLIBC__) && \
    (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 28))
#define ZAVOK_LIBM_EXP 1
#include <gnu/libc-version.h>
#include <immintrin.h>

#include <cstdio>
#else
#define ZAVOK_LIBM_EXP 0
#endif

namespace zavok {
namespace kernel {

namespace {

// One pseudo-random 64-bit stream (splitmix64), the same on every run.
std::uint64_t next(std::uint64_t* state) {
  std::uint64_t z = (*state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

double from_bits(std::uint64_t u) {
  double x;
  std::memcpy(&x, &u, sizeof x);
  return x;
}

}  // namespace

std::size_t exp_check_arguments(double* out, std::size_t n, std::uint64_t seed) {
  std::size_t i = 0;
  const auto put = [&](double x) {
    if (i < n) out[i++] = x;
  };
  // Where the result's form changes: zeros, the tiny arguments whose exp is
  // 1 + x, the ends of the polynomial's range (|x| = 2^-54 and 512), the
  // last normal and subnormal results, overflow, infinities and NaN, each
  // with its neighbours.
  const double edges[] = {0.0, 0x1p-54, 0x1p-60, 512.0, 708.3964185322641,
                          709.782712893384, 744.4400719213812, 745.1332191019411,
                          745.1332191019412, 1024.0, 1100.0, HUGE_VAL};
  for (double e : edges) {
    for (int s = -1; s <= 1; s += 2) {
      double x = s * e;
      for (int k = 0; k < 3; ++k) x = std::nextafter(x, -HUGE_VAL);
      for (int k = 0; k < 7; ++k, x = std::nextafter(x, HUGE_VAL)) put(x);
    }
  }
  put(std::nan(""));
  // The table's boundaries: x near (128 k + i + 1/2) ln 2 / 128, where the
  // rounding of x 128 / ln 2 to an integer flips, for every table entry i.
  std::uint64_t state = seed;
  const double ln2_128 = 0.0054152123481245725;  // ln 2 / 128
  for (int idx = 0; idx < 128 && i < n; ++idx) {
    for (int rep = 0; rep < 4; ++rep) {
      const long k = static_cast<long>(next(&state) % 1100) - 1024;
      double x = (128.0 * static_cast<double>(k) + idx + 0.5) * ln2_128;
      for (int s = 0; s < 5; ++s, x = std::nextafter(x, HUGE_VAL)) put(x);
    }
  }
  // The rest at random: uniform on [-746, 0], the search's range, and with
  // random exponents of either sign down to 2^-60.
  while (i < n) {
    const std::uint64_t u = next(&state);
    if (u & 1) {
      put(-746.0 * static_cast<double>(u >> 11) * 0x1p-53);
    } else {
      const std::uint64_t expo = 0x3c3 + (u >> 1) % (0x409 - 0x3c3);
      put(from_bits(((u >> 63) << 63) | (expo << 52) | (next(&state) >> 12)));
    }
  }
  return i;
}

#if ZAVOK_LIBM_EXP

namespace {


// tab[2 i] = the tail (2^(i/128) - T_i) / T_i and tab[2 i + 1] = the bits
// of T_i, 2^(i/128) rounded to nearest, less i << 45 so that adding the
// shifted k makes the scale's exponent. Made by scripts/exp-table.py.
alignas(64) const std::uint64_t tab[256] = {
    0x0000000000000000, 0x3ff0000000000000,
    0x3c9b3b4f1a88bf6e, 0x3feff63da9fb3335,
    0xbc7160139cd8dc5d, 0x3fefec9a3e778061,
    0xbc905e7a108766d1, 0x3fefe315e86e7f85,
    0x3c8cd2523567f613, 0x3fefd9b0d3158574,
    0xbc8bce8023f98efa, 0x3fefd06b29ddf6de,
    0x3c60f74e61e6c861, 0x3fefc74518759bc8,
    0x3c90a3e45b33d399, 0x3fefbe3ecac6f383,
    0x3c979aa65d837b6d, 0x3fefb5586cf9890f,
    0x3c8eb51a92fdeffc, 0x3fefac922b7247f7,
    0x3c3ebe3d702f9cd1, 0x3fefa3ec32d3d1a2,
    0xbc6a033489906e0b, 0x3fef9b66affed31b,
    0xbc9556522a2fbd0e, 0x3fef9301d0125b51,
    0xbc5080ef8c4eea55, 0x3fef8abdc06c31cc,
    0xbc91c923b9d5f416, 0x3fef829aaea92de0,
    0x3c80d3e3e95c55af, 0x3fef7a98c8a58e51,
    0xbc801b15eaa59348, 0x3fef72b83c7d517b,
    0xbc8f1ff055de323d, 0x3fef6af9388c8dea,
    0x3c8b898c3f1353bf, 0x3fef635beb6fcb75,
    0xbc96d99c7611eb26, 0x3fef5be084045cd4,
    0x3c9aecf73e3a2f60, 0x3fef54873168b9aa,
    0xbc8fe782cb86389d, 0x3fef4d5022fcd91d,
    0x3c8a6f4144a6c38d, 0x3fef463b88628cd6,
    0x3c807a05b0e4047d, 0x3fef3f49917ddc96,
    0x3c968efde3a8a894, 0x3fef387a6e756238,
    0x3c875e18f274487d, 0x3fef31ce4fb2a63f,
    0x3c80472b981fe7f2, 0x3fef2b4565e27cdd,
    0xbc96b87b3f71085e, 0x3fef24dfe1f56381,
    0x3c82f7e16d09ab31, 0x3fef1e9df51fdee1,
    0xbc3d219b1a6fbffa, 0x3fef187fd0dad990,
    0x3c8b3782720c0ab4, 0x3fef1285a6e4030b,
    0x3c6e149289cecb8f, 0x3fef0cafa93e2f56,
    0x3c834d754db0abb6, 0x3fef06fe0a31b715,
    0x3c864201e2ac744c, 0x3fef0170fc4cd831,
    0x3c8fdd395dd3f84a, 0x3feefc08b26416ff,
    0xbc86a3803b8e5b04, 0x3feef6c55f929ff1,
    0xbc924aedcc4b5068, 0x3feef1a7373aa9cb,
    0xbc9907f81b512d8e, 0x3feeecae6d05d866,
    0xbc71d1e83e9436d2, 0x3feee7db34e59ff7,
    0xbc991919b3ce1b15, 0x3feee32dc313a8e5,
    0x3c859f48a72a4c6d, 0x3feedea64c123422,
    0xbc9312607a28698a, 0x3feeda4504ac801c,
    0xbc58a78f4817895b, 0x3feed60a21f72e2a,
    0xbc7c2c9b67499a1b, 0x3feed1f5d950a897,
    0x3c4363ed60c2ac11, 0x3feece086061892d,
    0x3c9666093b0664ef, 0x3feeca41ed1d0057,
    0x3c6ecce1daa10379, 0x3feec6a2b5c13cd0,
    0x3c93ff8e3f0f1230, 0x3feec32af0d7d3de,
    0x3c7690cebb7aafb0, 0x3feebfdad5362a27,
    0x3c931dbdeb54e077, 0x3feebcb299fddd0d,
    0xbc8f94340071a38e, 0x3feeb9b2769d2ca7,
    0xbc87deccdc93a349, 0x3feeb6daa2cf6642,
    0xbc78dec6bd0f385f, 0x3feeb42b569d4f82,
    0xbc861246ec7b5cf6, 0x3feeb1a4ca5d920f,
    0x3c93350518fdd78e, 0x3feeaf4736b527da,
    0x3c7b98b72f8a9b05, 0x3feead12d497c7fd,
    0x3c9063e1e21c5409, 0x3feeab07dd485429,
    0x3c34c7855019c6ea, 0x3feea9268a5946b7,
    0x3c9432e62b64c035, 0x3feea76f15ad2148,
    0xbc8ce44a6199769f, 0x3feea5e1b976dc09,
    0xbc8c33c53bef4da8, 0x3feea47eb03a5585,
    0xbc845378892be9ae, 0x3feea34634ccc320,
    0xbc93cedd78565858, 0x3feea23882552225,
    0x3c5710aa807e1964, 0x3feea155d44ca973,
    0xbc93b3efbf5e2228, 0x3feea09e667f3bcd,
    0xbc6a12ad8734b982, 0x3feea012750bdabf,
    0xbc6367efb86da9ee, 0x3fee9fb23c651a2f,
    0xbc80dc3d54e08851, 0x3fee9f7df9519484,
    0xbc781f647e5a3ecf, 0x3fee9f75e8ec5f74,
    0xbc86ee4ac08b7db0, 0x3fee9f9a48a58174,
    0xbc8619321e55e68a, 0x3fee9feb564267c9,
    0x3c909ccb5e09d4d3, 0x3feea0694fde5d3f,
    0xbc7b32dcb94da51d, 0x3feea11473eb0187,
    0x3c94ecfd5467c06b, 0x3feea1ed0130c132,
    0x3c65ebe1abd66c55, 0x3feea2f336cf4e62,
    0xbc88a1c52fb3cf42, 0x3feea427543e1a12,
    0xbc9369b6f13b3734, 0x3feea589994cce13,
    0xbc805e843a19ff1e, 0x3feea71a4623c7ad,
    0xbc94d450d872576e, 0x3feea8d99b4492ed,
    0x3c90ad675b0e8a00, 0x3feeaac7d98a6699,
    0x3c8db72fc1f0eab4, 0x3feeace5422aa0db,
    0xbc65b6609cc5e7ff, 0x3feeaf3216b5448c,
    0x3c7bf68359f35f44, 0x3feeb1ae99157736,
    0xbc93091fa71e3d83, 0x3feeb45b0b91ffc6,
    0xbc5da9b88b6c1e29, 0x3feeb737b0cdc5e5,
    0xbc6c23f97c90b959, 0x3feeba44cbc8520f,
    0xbc92434322f4f9aa, 0x3feebd829fde4e50,
    0xbc85ca6cd7668e4b, 0x3feec0f170ca07ba,
    0x3c71affc2b91ce27, 0x3feec49182a3f090,
    0x3c6dd235e10a73bb, 0x3feec86319e32323,
    0xbc87c50422622263, 0x3feecc667b5de565,
    0x3c8b1c86e3e231d5, 0x3feed09bec4a2d33,
    0xbc91bbd1d3bcbb15, 0x3feed503b23e255d,
    0x3c90cc319cee31d2, 0x3feed99e1330b358,
    0x3c8469846e735ab3, 0x3feede6b5579fdbf,
    0xbc82dfcd978e9db4, 0x3feee36bbfd3f37a,
    0x3c8c1a7792cb3387, 0x3feee89f995ad3ad,
    0xbc907b8f4ad1d9fa, 0x3feeee07298db666,
    0xbc55c3d956dcaeba, 0x3feef3a2b84f15fb,
    0xbc90a40e3da6f640, 0x3feef9728de5593a,
    0xbc68d6f438ad9334, 0x3feeff76f2fb5e47,
    0xbc91eee26b588a35, 0x3fef05b030a1064a,
    0x3c74ffd70a5fddcd, 0x3fef0c1e904bc1d2,
    0xbc91bdfbfa9298ac, 0x3fef12c25bd71e09,
    0x3c736eae30af0cb3, 0x3fef199bdd85529c,
    0x3c8ee3325c9ffd94, 0x3fef20ab5fffd07a,
    0x3c84e08fd10959ac, 0x3fef27f12e57d14b,
    0x3c63cdaf384e1a67, 0x3fef2f6d9406e7b5,
    0x3c676b2c6c921968, 0x3fef3720dcef9069,
    0xbc808a1883ccb5d2, 0x3fef3f0b555dc3fa,
    0xbc8fad5d3ffffa6f, 0x3fef472d4a07897c,
    0xbc900dae3875a949, 0x3fef4f87080d89f2,
    0x3c74a385a63d07a7, 0x3fef5818dcfba487,
    0xbc82919e2040220f, 0x3fef60e316c98398,
    0x3c8e5a50d5c192ac, 0x3fef69e603db3285,
    0x3c843a59ac016b4b, 0x3fef7321f301b460,
    0xbc82d52107b43e1f, 0x3fef7c97337b9b5f,
    0xbc892ab93b470dc9, 0x3fef864614f5a129,
    0x3c74b604603a88d3, 0x3fef902ee78b3ff6,
    0x3c83c5ec519d7271, 0x3fef9a51fbc74c83,
    0xbc8ff7128fd391f0, 0x3fefa4afa2a490da,
    0xbc8dae98e223747d, 0x3fefaf482d8e67f1,
    0x3c8ec3bc41aa2008, 0x3fefba1bee615a27,
    0x3c842b94c3a9eb32, 0x3fefc52b376bba97,
    0x3c8a64a931d185ee, 0x3fefd0765b6e4540,
    0xbc8e37bae43be3ed, 0x3fefdbfdad9cbe14,
    0x3c77893b4d91cd9d, 0x3fefe7c1819e90d8,
    0x3c5305c14160cc89, 0x3feff3c22b8f71f1,
};

constexpr double inv_ln2_n = 0x1.71547652b82fep+7;      // 128 / ln 2
constexpr double neg_ln2_hi_n = -0x1.62e42fefa0000p-8;   // -ln 2 / 128, head
constexpr double neg_ln2_lo_n = -0x1.cf79abc9e3b3ap-47;  // and tail
constexpr double shift = 0x1.8p+52;
constexpr double c2 = 0x1.ffffffffffdbdp-2;
constexpr double c3 = 0x1.555555555543cp-3;
constexpr double c4 = 0x1.55555cf172b91p-5;
constexpr double c5 = 0x1.1111167a4d017p-7;

// exp of the lanes with 2^-54 <= |x| < 512, in the library's order:
//   kd = fma(x, 128/ln2, shift), k = bits(kd), kd -= shift
//   r = fma(kd, lo, fma(kd, hi, x)), tail, sbits = tab[..] + (k << 45)
//   tmp = fma(r^2 r^2, fma(r, c5, c4), fma(fma(r, c3, c2), r^2, tail + r))
//   result = fma(scale, tmp, scale)
// Other lanes get something meaningless; *fast marks which are right.
ZAVOK_TARGET_AVX2_FMA inline __m256d exp_core(__m256d x, int* fast) {
  const __m256d ax = _mm256_andnot_pd(_mm256_set1_pd(-0.0), x);
  const __m256d in_range =
      _mm256_and_pd(_mm256_cmp_pd(ax, _mm256_set1_pd(0x1p-54), _CMP_GE_OQ),
                    _mm256_cmp_pd(ax, _mm256_set1_pd(512.0), _CMP_LT_OQ));
  const __m256d tiny = _mm256_cmp_pd(ax, _mm256_set1_pd(0x1p-54), _CMP_LT_OQ);
  *fast = _mm256_movemask_pd(_mm256_or_pd(in_range, tiny));

  const __m256d sh = _mm256_set1_pd(shift);
  __m256d kd = _mm256_fmadd_pd(x, _mm256_set1_pd(inv_ln2_n), sh);
  const __m256i ki = _mm256_castpd_si256(kd);
  kd = _mm256_sub_pd(kd, sh);
  __m256d r = _mm256_fmadd_pd(kd, _mm256_set1_pd(neg_ln2_hi_n), x);
  r = _mm256_fmadd_pd(kd, _mm256_set1_pd(neg_ln2_lo_n), r);

  // The pairs (tail, T bits) of the four lanes, transposed.
  alignas(32) std::uint64_t k[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(k), ki);
  const double* td = reinterpret_cast<const double*>(tab);
  const __m128d p0 = _mm_load_pd(td + 2 * (k[0] & 127));
  const __m128d p1 = _mm_load_pd(td + 2 * (k[1] & 127));
  const __m128d p2 = _mm_load_pd(td + 2 * (k[2] & 127));
  const __m128d p3 = _mm_load_pd(td + 2 * (k[3] & 127));
  const __m256d q02 = _mm256_set_m128d(p2, p0);
  const __m256d q13 = _mm256_set_m128d(p3, p1);
  const __m256d tail = _mm256_unpacklo_pd(q02, q13);
  const __m256i tbits = _mm256_castpd_si256(_mm256_unpackhi_pd(q02, q13));
  const __m256i sbits = _mm256_add_epi64(tbits, _mm256_slli_epi64(ki, 45));

  const __m256d r2 = _mm256_mul_pd(r, r);
  const __m256d p23 = _mm256_fmadd_pd(r, _mm256_set1_pd(c3), _mm256_set1_pd(c2));
  const __m256d p45 = _mm256_fmadd_pd(r, _mm256_set1_pd(c5), _mm256_set1_pd(c4));
  const __m256d lo = _mm256_fmadd_pd(p23, r2, _mm256_add_pd(tail, r));
  const __m256d tmp = _mm256_fmadd_pd(_mm256_mul_pd(r2, r2), p45, lo);
  const __m256d scale = _mm256_castsi256_pd(sbits);
  const __m256d y = _mm256_fmadd_pd(scale, tmp, scale);
  // |x| < 2^-54: the library returns 1 + x.
  return _mm256_blendv_pd(y, _mm256_add_pd(_mm256_set1_pd(1.0), x), tiny);
}

// out[c] = exp(in[c]) for the whole blocks of four below n4, the lanes
// outside the polynomial's range by slow(c, in[c]); in may be out.
template <class Slow>
ZAVOK_TARGET_AVX2_FMA
inline void exp_blocks(const double* in, double* out, std::size_t n4, Slow slow) {
  for (std::size_t c = 0; c < n4; c += 4) {
    int fast;
    const __m256d x = _mm256_loadu_pd(in + c);
    const __m256d y = exp_core(x, &fast);
    if (fast == 0xf) {
      _mm256_storeu_pd(out + c, y);
      continue;
    }
    alignas(32) double xs[4], ys[4];
    _mm256_store_pd(xs, x);
    _mm256_store_pd(ys, y);
    for (int l = 0; l < 4; ++l) out[c + l] = fast >> l & 1 ? ys[l] : slow(c + l, xs[l]);
  }
}

ZAVOK_TARGET_AVX2_FMA void exp_avx2(const double* in, double* out, std::size_t n) {
  const std::size_t n4 = n & ~std::size_t{3};
  exp_blocks(in, out, n4, [](std::size_t, double x) { return std::exp(x); });
  for (std::size_t c = n4; c < n; ++c) out[c] = std::exp(in[c]);
}

// The exact search's exps (see exps_scalar() in exact.cpp): a cell far
// below the floor contributes +-0 when the call allows it; exps in the
// polynomial's range four at a time; the rest, rare, one at a time from the
// library. The passes' arrays, d and e, have room for a whole last block.
ZAVOK_TARGET_AVX2_FMA void exps_avx2(const double* d, int n, const CallTables& t, double* e) {
  const bool skip_ok = t.skip_ok;
  const double dlim = t.dlim;
  exp_blocks(e, e, (static_cast<std::size_t>(n) + 3) & ~std::size_t{3},
             [&](std::size_t c, double ec) {
               return skip_ok && ec < exp_floor && std::fabs(d[c]) <= dlim ? 0.0 : std::exp(ec);
             });
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The library's exp against this form on a fixed sample of 2^16 arguments.
bool check() {
  const std::size_t n = std::size_t{1} << 16;
  std::vector<double> x(n), y(n);
  const std::size_t m = exp_check_arguments(x.data(), n, 0x7a766f6bULL);
  exp_avx2(x.data(), y.data(), m);
  for (std::size_t i = 0; i < m; ++i) {
    // A volatile argument keeps the compiler from folding the reference.
    volatile double xi = x[i];
    if (!same_bits(std::exp(xi), y[i])) return false;
  }
  return true;
}

bool known_library() {
  int major = 0, minor = 0;
  if (std::sscanf(gnu_get_libc_version(), "%d.%d", &major, &minor) != 2) return false;
  return major > 2 || (major == 2 && minor >= 28);
}

}  // namespace

bool libm_exp_available() noexcept {
  static const bool ok = [] {
    const CpuFeatures& f = cpu_features();
    if (!f.avx2 || !f.fma || !known_library()) return false;
    try {
      return check();
    } catch (...) {
      return false;
    }
  }();
  return ok;
}

void libm_exp(const double* in, double* out, std::size_t n) {
  if (libm_exp_available()) return exp_avx2(in, out, n);
  for (std::size_t i = 0; i < n; ++i) out[i] = std::exp(in[i]);
}

ExpsPass libm_exps_pass() noexcept { return libm_exp_available() ? exps_avx2 : nullptr; }

#else

bool libm_exp_available() noexcept { return false; }

void libm_exp(const double* in, double* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = std::exp(in[i]);
}

ExpsPass libm_exps_pass() noexcept { return nullptr; }

#endif

}  // namespace kernel
}  // namespace zavok
