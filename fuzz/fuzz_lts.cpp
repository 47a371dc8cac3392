// The least trimmed squares fit, lts() and lts_scratch(), on arbitrary
// counts, trims and doubles.
//
// Input: n tag, t tag (either may pull a raw int), then n elements (see
// fuzz::element).
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "common.h"
#include "robust-literal.h"
#include "robust/robust.h"
#include "robust/window-fit.h"

namespace {

constexpr int max_n = 400;
constexpr int sentinel = 0x5a5a5a5a;

int decode_n(fuzz::Reader& in) {
  const int tag = in.u8();
  if (tag < 250) return tag % (max_n + 4) - 3;
  const int n = in.i32();
  return n > max_n ? n % (max_n + 1) : n;
}

int decode_t(fuzz::Reader& in, int n) {
  const int tag = in.u8();
  long long t;
  if (tag < 64) {
    t = tag - 8;
  } else if (tag < 128) {
    t = static_cast<long long>(n) - 8 + (tag - 64) % 16;  // around t == n
  } else if (tag < 192) {
    t = static_cast<long long>(tag - 128) * n / 64;
  } else {
    return in.i32();
  }
  return static_cast<int>(std::min<long long>(std::max<long long>(t, INT_MIN), INT_MAX));
}

double mean_of(const std::vector<double>& v) {
  long double sum = 0;
  for (double x : v) sum += x;
  return static_cast<double>(sum / static_cast<long double>(v.size()));
}

void check_empty_fit(int n, int t) {
  // x and mask are one sentinel cell each: neither may be touched.
  std::unique_ptr<double[]> x(new double[1]);
  std::unique_ptr<int[]> mask(new int[1]);
  x[0] = 7.5;
  mask[0] = sentinel;
  const double loc = lts(x.get(), n, t, mask.get());
  FUZZ_CHECK(mask[0] == sentinel);
  FUZZ_CHECK(x[0] == 7.5);
  if (n == 0)
    FUZZ_CHECK(std::isnan(loc));
  else
    FUZZ_CHECK(bits::of(loc) == bits::of(-0.0));  // 0 / n, n < 0

  std::unique_ptr<int[]> idx(new int[1]);
  idx[0] = sentinel;
  const double loc2 = zavok::lts_scratch(x.get(), n, t, mask.get(), idx.get());
  FUZZ_CHECK(bits::same(loc, loc2));
  FUZZ_CHECK(mask[0] == sentinel);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Reader in(data, size);
  const int n = decode_n(in);
  const int t = decode_t(in, n);
  if (n <= 0) {
    check_empty_fit(n, t);
    return 0;
  }

  // Exact-size heap arrays: ASan reports any access past x[n-1] or mask[n-1].
  std::unique_ptr<double[]> x(new double[n]);
  for (int p = 0; p < n; ++p) x[p] = fuzz::element(in);
  const std::vector<double> input(x.get(), x.get() + n);
  std::unique_ptr<int[]> mask(new int[n]);
  for (int p = 0; p < n; ++p) mask[p] = sentinel;

  const double loc = lts(x.get(), n, t, mask.get());

  for (int p = 0; p < n; ++p) FUZZ_CHECK(bits::of(x[p]) == bits::of(input[p]));
  for (int p = 0; p < n; ++p) FUZZ_CHECK(mask[p] == 0 || mask[p] == 1);

  // The scratch form gives the same fit, whatever its scratch held.
  {
    std::unique_ptr<int[]> mask2(new int[n]);
    std::unique_ptr<int[]> idx(new int[n]);
    for (int p = 0; p < n; ++p) {
      mask2[p] = sentinel;
      idx[p] = INT_MIN + p;
    }
    const double loc2 = zavok::lts_scratch(x.get(), n, t, mask2.get(), idx.get());
    FUZZ_CHECK(bits::same(loc, loc2));
    for (int p = 0; p < n; ++p) FUZZ_CHECK(mask[p] == mask2[p]);
  }

  const int trimmed = t < 0 ? 0 : t;
  if (trimmed >= n) {
    for (int p = 0; p < n; ++p) FUZZ_CHECK(mask[p] == 0);
    FUZZ_CHECK(std::isnan(loc));
    return 0;
  }
  const int h = n - trimmed;

  std::vector<double> kept;
  int nans = 0, infinities = 0;
  for (int p = 0; p < n; ++p) {
    if (mask[p] == 1) kept.push_back(input[p]);
    if (std::isnan(input[p])) ++nans;
    if (std::isinf(input[p])) ++infinities;
  }
  FUZZ_CHECK(static_cast<int>(kept.size()) == h);

  // The retained values are h consecutive ones of the sorted order.
  std::vector<double> all = input;
  std::stable_sort(all.begin(), all.end(), fuzz::key_less);
  std::stable_sort(kept.begin(), kept.end(), fuzz::key_less);
  bool run = false;
  for (int s = 0; s <= trimmed && !run; ++s) {
    run = true;
    for (int i = 0; i < h && run; ++i) run = fuzz::key_equal(kept[i], all[s + i]);
  }
  FUZZ_CHECK(run);

  // The location is the mean of what was retained.
  FUZZ_CHECK(bits::same(loc, mean_of(kept)));

  if (nans <= trimmed) {
    FUZZ_CHECK(std::none_of(kept.begin(), kept.end(), [](double v) { return std::isnan(v); }));
    if (infinities == 0) FUZZ_CHECK(std::isfinite(loc));
  } else {
    // Every run of h sorted values reaches into the NaNs.
    FUZZ_CHECK(std::isnan(loc));
  }

  // Mask and location exactly as the literal fit, run on ranks so that NaN
  // keys cannot hang it.
  const std::vector<double> r = literal::ranks(input);
  std::vector<int> want(static_cast<std::size_t>(n));
  const double lit = literal::lts(input.data(), n, trimmed, want.data(), r.data());
  FUZZ_CHECK(bits::same(loc, lit));
  for (int p = 0; p < n; ++p) FUZZ_CHECK(mask[p] == want[p]);

  // The fit from values sorted beforehand, as the smoother's sliding window
  // hands them over, gives the same mask and location.
  if (nans == 0) {
    std::unique_ptr<int[]> mask3(new int[n]);
    std::unique_ptr<int[]> idx(new int[n]);
    double loc3 = 0;
    zavok::lts_sorted(input.data(), all.data(), n, t, mask3.get(), idx.get(), &loc3);
    FUZZ_CHECK(bits::same(loc, loc3));
    for (int p = 0; p < n; ++p) FUZZ_CHECK(mask[p] == mask3[p]);
  }
  return 0;
}
