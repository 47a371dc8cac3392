// The partition sort, plain (qsort) and through an index (indexsort), on
// arbitrary doubles, ranges, modes and counts.
//
// Input: flags (bit 0 indexed, bit 1 order lo <= hi), size, lo, hi, mode tag,
// n tag, for the indexed form a stride, offset and key count, then the
// elements (see fuzz::element).
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "common.h"
#include "robust-literal.h"
#include "robust/partition.h"
#include "robust/robust.h"

namespace {

using fuzz::key_equal;
using fuzz::key_less;

constexpr int max_size = 600;

int decode_mode(fuzz::Reader& in) {
  const int tag = in.u8();
  if (tag < 224) return tag % 20 - 3;  // full (<= 1) and the small partial modes
  return in.i32();
}

// n only places the partial target n / mode; any n > hi is allowed.
int decode_n(fuzz::Reader& in, int hi) {
  const int tag = in.u8();
  const long long base = static_cast<long long>(hi) + 1;
  long long n;
  if (tag < 128) {
    n = base + tag;
  } else if (tag < 192) {
    n = base + (tag - 128) * base / 4;
  } else {
    n = base + in.u32() % (static_cast<long long>(INT_MAX) - hi);
  }
  return static_cast<int>(std::min<long long>(n, INT_MAX));
}

// What a full sort puts at each position of lo..hi.
std::vector<double> sorted_keys(std::vector<double> keys) {
  std::stable_sort(keys.begin(), keys.end(), key_less);
  return keys;
}

// The arrangement checks shared by both forms. before/after are the keys of
// lo..hi in position order.
void check_arrangement(const std::vector<double>& before, const std::vector<double>& after,
                       int n, int lo, int hi, int mode) {
  if (lo >= hi) return;
  if (mode <= 1) {
    // Ordered; with the permutation check, exactly the sorted keys.
    for (int p = lo; p < hi; ++p) FUZZ_CHECK(!key_less(after[p - lo + 1], after[p - lo]));
    return;
  }
  const std::vector<double> want = sorted_keys(before);
  const int q = n / mode;
  for (int p = std::max(lo, q - 2); p <= std::min(hi, q + 2); ++p)
    FUZZ_CHECK(key_equal(after[p - lo], want[p - lo]));
}

// The documented bound on the recursion depth, outermost call being level 1.
int depth_bound(int lo, int hi) {
  const int len = hi - lo + 1;
  return 1 + static_cast<int>(std::floor(std::log2(static_cast<double>(len))));
}

void fuzz_values(fuzz::Reader& in, int size, int n, int lo, int hi, int mode) {
  // Exact-size heap copy so that ASan sees any access outside the array.
  std::unique_ptr<double[]> a(new double[size]);
  for (int p = 0; p < size; ++p) a[p] = fuzz::element(in);
  const std::vector<double> input(a.get(), a.get() + size);

  qsort(a.get(), n, lo, hi, mode);

  for (int p = 0; p < size; ++p)
    if (p < lo || p > hi) FUZZ_CHECK(bits::of(a[p]) == bits::of(input[p]));
  if (lo >= hi) {
    for (int p = 0; p < size; ++p) FUZZ_CHECK(bits::of(a[p]) == bits::of(input[p]));
    return;
  }

  // A permutation of the range, every bit (NaN payloads too) kept.
  std::vector<std::uint64_t> was, now;
  std::vector<double> before, after;
  for (int p = lo; p <= hi; ++p) {
    was.push_back(bits::of(input[p]));
    now.push_back(bits::of(a[p]));
    before.push_back(input[p]);
    after.push_back(a[p]);
  }
  std::sort(was.begin(), was.end());
  std::sort(now.begin(), now.end());
  FUZZ_CHECK(was == now);

  check_arrangement(before, after, n, lo, hi, mode);

  // The recursion stays logarithmic, and the measured path is the public one.
  std::vector<double> b = input;
  int depth = 0;
  zavok::detail::partition_sort(zavok::detail::Values{b.data()}, n, lo, hi, mode, &depth);
  FUZZ_CHECK(depth <= depth_bound(lo, hi));
  for (int p = 0; p < size; ++p) FUZZ_CHECK(bits::of(a[p]) == bits::of(b[p]));

  // The arrangement, equal keys included, is exactly the literal scheme's.
  // Sorting values moves them as sorting positions by the same keys would.
  const std::vector<double> r = literal::ranks(input);
  std::vector<int> lit(static_cast<std::size_t>(size));
  for (int p = 0; p < size; ++p) lit[p] = p;
  literal::indexsort(lit.data(), r.data(), n, lo, hi, mode <= 1 ? 1 : mode);
  for (int p = 0; p < size; ++p) FUZZ_CHECK(bits::of(a[p]) == bits::of(input[lit[p]]));
}

void fuzz_indexed(fuzz::Reader& in, int size, int n, int lo, int hi, int mode) {
  const int stride = in.u16();
  const int offset = in.u16();
  const int nkeys = 1 + in.u16() % max_size;
  std::unique_ptr<int[]> idx(new int[size]);
  // Repeated positions are allowed: a stride sharing a factor with nkeys
  // gives some.
  for (int p = 0; p < size; ++p)
    idx[p] = static_cast<int>((static_cast<long long>(p) * stride + offset) % nkeys);
  std::unique_ptr<double[]> x(new double[nkeys]);
  for (int p = 0; p < nkeys; ++p) x[p] = fuzz::element(in);
  const std::vector<int> input(idx.get(), idx.get() + size);
  const std::vector<double> keys(x.get(), x.get() + nkeys);

  indexsort(idx.get(), x.get(), n, lo, hi, mode);

  for (int p = 0; p < nkeys; ++p) FUZZ_CHECK(bits::of(x[p]) == bits::of(keys[p]));
  for (int p = 0; p < size; ++p)
    if (p < lo || p > hi || lo >= hi) FUZZ_CHECK(idx[p] == input[p]);
  if (lo >= hi) return;

  std::vector<int> was(input.begin() + lo, input.begin() + hi + 1);
  std::vector<int> now(idx.get() + lo, idx.get() + hi + 1);
  std::sort(was.begin(), was.end());
  std::sort(now.begin(), now.end());
  FUZZ_CHECK(was == now);

  std::vector<double> before, after;
  for (int p = lo; p <= hi; ++p) {
    before.push_back(keys[input[p]]);
    after.push_back(keys[idx[p]]);
  }
  check_arrangement(before, after, n, lo, hi, mode);

  std::vector<int> b = input;
  int depth = 0;
  zavok::detail::partition_sort(zavok::detail::Indexed{b.data(), keys.data()}, n, lo, hi, mode,
                                &depth);
  FUZZ_CHECK(depth <= depth_bound(lo, hi));
  for (int p = 0; p < size; ++p) FUZZ_CHECK(idx[p] == b[p]);

  const std::vector<double> r = literal::ranks(keys);
  std::vector<int> lit = input;
  literal::indexsort(lit.data(), r.data(), n, lo, hi, mode <= 1 ? 1 : mode);
  for (int p = 0; p < size; ++p) FUZZ_CHECK(idx[p] == lit[p]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Reader in(data, size);
  const int flags = in.u8();
  const int len = 1 + in.u16() % max_size;
  int lo = in.u16() % len;
  int hi = in.u16() % len;
  if ((flags & 2) && lo > hi) std::swap(lo, hi);
  const int mode = decode_mode(in);
  const int n = decode_n(in, hi);
  if (flags & 1)
    fuzz_indexed(in, len, n, lo, hi, mode);
  else
    fuzz_values(in, len, n, lo, hi, mode);
  return 0;
}
