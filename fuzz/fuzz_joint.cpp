// The colour search on small pictures, through zavok::smooth(),
// with arbitrary values and parameters.
//
// Input: flags (bit 0 trimmed, bit 1 alpha, bit 2 clamp, bits 3-4 threads
// - 1, bits 5-6 the form: gathered, gathered with scalar sums, literal,
// stopped before a row, bit 7 na_rm), channels (0 .. 5: 0 and 5 are refused), nrow,
// ncol, sigma, spatial, trim (trimmed only), tol, then the colour planes and
// the alpha plane, column-major (see fuzz::element).
//
// Calls that would really allocate run only when the work is small, so that
// every input runs in milliseconds and the literal evaluation can be
// compared: on finite pictures (the literal trimmed fit sorts numbers only)
// the result must be the oracle's, and the three exact forms must agree
// whatever the values; the vectorised sums run for their memory safety.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

#include "common.h"
#include "oracle.h"
#include "smoothing/api.h"

namespace {

using zavok::Status;

constexpr int max_side = 12;
constexpr long long max_work = 2048;  // pixels x window cells

struct Case {
  int nrow = 0, ncol = 0, channels = 1;
  double sigma = 0, spatial = 0, trim = 0, tol = 0;
  bool trimmed = false, alpha = false, clamp = false, na_rm = false;
  int form = 0, threads = 1;
  std::vector<double> planes, alpha_plane;
};

Case decode(fuzz::Reader& in) {
  Case c;
  const int flags = in.u8();
  c.trimmed = flags & 1;
  c.alpha = flags & 2;
  c.clamp = flags & 4;
  c.threads = 1 + ((flags >> 3) & 3);
  c.form = (flags >> 5) & 3;
  c.na_rm = flags & 0x80;
  c.channels = in.u8() % 6;
  c.nrow = in.u8() % (max_side + 1);
  c.ncol = in.u8() % (max_side + 1);
  c.sigma = fuzz::parameter(in, 1.0 / 32);
  c.spatial = fuzz::parameter(in, 1.0 / 64);
  if (c.trimmed) c.trim = fuzz::parameter(in, 1.0 / 128);
  c.tol = fuzz::parameter(in, 1.0 / 1024);
  const std::size_t plane = static_cast<std::size_t>(c.nrow) * c.ncol;
  c.planes.resize(plane * std::max(c.channels, 1));
  for (double& v : c.planes) v = fuzz::element(in);
  if (c.alpha) {
    c.alpha_plane.resize(plane);
    // Mostly 0 or 1, so that transparent pixels are common.
    for (double& v : c.alpha_plane) {
      const int tag = in.u8();
      v = tag < 96 ? 0 : tag < 192 ? 1 : fuzz::element(in);
    }
  }
  return c;
}

// form 4: the vectorised sums (exact = false).
zavok::Outcome run(const Case& c, int form, int threads, std::vector<double>* out) {
  zavok::SmoothParams p;
  p.exact = form != 4;
  p.sigma = c.sigma;
  p.spatial = c.spatial;
  p.trimmed = c.trimmed;
  p.trim = c.trim;
  p.threads = threads;
  zavok::JointParams jp;
  jp.channels = c.channels;
  jp.alpha = c.alpha ? c.alpha_plane.data() : nullptr;
  p.tol = c.tol;
  p.clamp = c.clamp;
  p.na_rm = c.na_rm;
  zavok::Knobs knobs;
  knobs.scalar = form == 1;
  knobs.kernel = form == 2 ? zavok::Kernel::literal : zavok::Kernel::chosen;
  out->assign(c.planes.size(), bits::from(0x7ff8dead5a5a5a5aULL));
  struct Stop {
    static bool before_second(void*, int row, int) { return row < 2; }
  };
  return zavok::smooth(c.planes.data(), c.nrow, c.ncol, p, &jp, out->data(),
                       zavok::Hooks{form == 3 ? Stop::before_second : nullptr, nullptr, nullptr},
                       knobs);
}

bool same(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!bits::same(a[i], b[i])) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Reader in(data, size);
  const Case c = decode(in);

  // Work out what must happen from the rules alone.
  const double dmax = std::max(c.nrow, c.ncol);
  const double r = std::floor(dmax * c.spatial);
  const bool radius_ok = r >= INT_MIN && r <= (INT_MAX - 1) / 2;
  const long long side = radius_ok && r >= 0 ? 2 * static_cast<long long>(r) + 1 : 0;
  Status want = Status::ok;
  if (c.channels < 1 || c.channels > zavok::max_joint_channels) {
    want = Status::bad_channels;
  } else if (!radius_ok) {
    want = Status::bad_radius;
  } else if (c.trimmed && std::isnan(c.trim)) {
    want = Status::bad_trim;
  } else if (c.trimmed && side * side > INT_MAX) {
    want = Status::window_too_large;
  }
  const long long pixels = static_cast<long long>(c.nrow) * c.ncol;
  const bool allocates = want == Status::ok && pixels > 0 && r >= 0;
  if (allocates && (side > 2 * max_side + 1 || pixels * side * side > max_work)) return 0;
  std::vector<double> out;
  const zavok::Outcome o = run(c, c.form, c.threads, &out);
  if (c.form == 3 && want == Status::ok && c.nrow >= 2) want = Status::stopped;
  FUZZ_CHECK(o.status == want);
  if (o.status != Status::ok) {
    if (o.status != Status::stopped) {
      for (double v : out) FUZZ_CHECK(bits::of(v) == 0x7ff8dead5a5a5a5aULL);
    }
    return 0;
  }

  // Transparent pixels keep their colour (checked below through the oracle
  // for those with na_rm).
  const std::size_t plane = static_cast<std::size_t>(pixels);
  if (c.alpha)
    for (std::size_t i = 0; i < plane; ++i)
      if (c.alpha_plane[i] == 0)
        for (int a = 0; a < c.channels; ++a)
          FUZZ_CHECK(bits::identical(out[a * plane + i], c.planes[a * plane + i]));

  // The forms agree, and so do thread counts.
  std::vector<double> other;
  for (int form = 0; form < 3; ++form) {
    if (form == 2 && c.trimmed) continue;  // the literal search is untrimmed only
    FUZZ_CHECK(run(c, form, form == 0 ? 1 + c.threads % 4 : 1, &other).status == Status::ok);
    FUZZ_CHECK(same(other, out));
  }

  // The vectorised sums round differently, so only their own invariants.
  FUZZ_CHECK(run(c, 4, c.threads, &other).status == Status::ok);
  if (c.alpha)
    for (std::size_t i = 0; i < plane; ++i)
      if (c.alpha_plane[i] == 0)
        for (int a = 0; a < c.channels; ++a)
          FUZZ_CHECK(bits::identical(other[a * plane + i], c.planes[a * plane + i]));

  // On finite pictures, the oracle's colours; with na_rm on any, as a pixel
  // with a channel that is not finite is then as good as transparent.
  const bool finite = c.na_rm || std::all_of(c.planes.begin(), c.planes.end(),
                                             [](double v) { return std::isfinite(v); });
  // The oracle takes the radius as it comes, so only down to -1.
  if (finite && r >= -1 && std::isfinite(c.sigma) && std::isfinite(c.trim)) {
    const oracle::joint::Picture pic{c.planes, c.nrow, c.ncol, c.channels};
    const std::vector<double> alpha =
        c.na_rm ? oracle::joint::na_rm_alpha(pic, c.alpha_plane) : c.alpha_plane;
    const std::vector<double> want_colours = oracle::joint::smooth(
        pic, alpha, c.sigma, c.spatial, c.trimmed ? c.trim : 0, c.tol, c.clamp);
    FUZZ_CHECK(same(out, want_colours));
  }
  return 0;
}
