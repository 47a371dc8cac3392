// The smoother on small images, through zavok::smooth() and through the .C
// entry points with the R console stand-in, with arbitrary values and
// parameters.
//
// Input: flags (bit 0 trimmed, bit 1 exact = false, bit 2 through .C,
// bits 3-4 threads - 1, bit 5 stop at a row, bits 6-7 the kernel: as
// SmoothParams::exact chooses, literal, exact without value ids, vectorised),
// nrow, ncol, sigma, spatial, trim (trimmed only), stop row (bit 5 only),
// then nrow * ncol pixels in column-major order (see fuzz::element).
//
// Calls whose scratch would need a real allocation run only when the work is
// small: windows up to 15 x 15 and a bounded number of kernel cells per
// call, so that every input runs in milliseconds and the literal evaluation
// can be compared. Calls that fail before allocating run at any size.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common.h"
#include "oracle.h"
#include "r/entry-points.h"
#include "rconsole.h"
#include "smoothing/api.h"
#include "smoothing/newton.h"

namespace {

using zavok::Status;

constexpr int max_side = 24;
constexpr int max_radius = 7;
constexpr long long max_work = 4096;  // pixels x window cells
const std::uint64_t untouched = 0x7ff8dead5a5a5a5aULL;

struct Case {
  int nrow = 0, ncol = 0;
  double sigma = 0, spatial = 0, trim = 0;
  bool trimmed = false, exact = true, via_c = false;
  zavok::Kernel kernel = zavok::Kernel::chosen;
  bool value_ids_always = false;  // value ids even where the exps run four at a time
  int threads = 1;
  int stop = 0;  // 1-based row before which the call is stopped; 0 for none
  std::vector<double> image;
};

Case decode(fuzz::Reader& in) {
  Case c;
  const int flags = in.u8();
  c.trimmed = flags & 1;
  c.exact = !(flags & 2);
  c.via_c = flags & 4;
  c.threads = 1 + ((flags >> 3) & 3);
  const zavok::Kernel kernels[] = {zavok::Kernel::chosen, zavok::Kernel::literal,
                                   zavok::Kernel::exact, zavok::Kernel::vector};
  c.kernel = kernels[(flags >> 6) & 3];
  // The exact kernel asked for by name takes the value ids wherever they
  // can be used, so that the keyed passes are reached on every machine.
  c.value_ids_always = ((flags >> 6) & 3) == 2;
  c.nrow = in.u8() % (max_side + 1);
  c.ncol = in.u8() % (max_side + 1);
  c.sigma = fuzz::parameter(in, 1.0 / 32);
  c.spatial = fuzz::parameter(in, 1.0 / 64);
  if (c.trimmed) c.trim = fuzz::parameter(in, 1.0 / 128);
  if (flags & 0x20) c.stop = 1 + in.u8() % std::max(c.nrow, 1);
  if (c.stop > c.nrow) c.stop = 0;
  if (c.via_c) {
    // The .C entry points take none of these: one thread, the exact kernel.
    c.threads = 1;
    c.exact = true;
    c.kernel = zavok::Kernel::chosen;
    c.value_ids_always = false;
  }
  c.image.resize(static_cast<std::size_t>(c.nrow) * c.ncol);
  for (double& v : c.image) v = fuzz::element(in);
  return c;
}

// What the call must do, worked out from the rules alone.
struct Plan {
  Status status = Status::ok;
  bool allocates = false;  // the scratch would really be allocated
  int radius = 0;
  int side = 0;
  double bandwidth = 0;
  int cells = 0;  // window cells
  int t = 0;      // trimmed count
};

Plan plan(const Case& c) {
  Plan p;
  const double dmax = std::max(c.nrow, c.ncol);
  p.bandwidth = dmax * c.spatial;
  const double r = std::floor(p.bandwidth);
  if (!(r >= INT_MIN && r <= (INT_MAX - 1) / 2)) {
    p.status = Status::bad_radius;
    return p;
  }
  p.radius = static_cast<int>(r);
  p.side = p.radius >= 0 ? 2 * p.radius + 1 : 0;
  const long long cells = static_cast<long long>(p.side) * p.side;
  if (c.trimmed) {
    if (std::isnan(c.trim)) {
      p.status = Status::bad_trim;
      return p;
    }
    if (cells > INT_MAX) {
      p.status = Status::window_too_large;
      return p;
    }
  }
  p.cells = static_cast<int>(std::min<long long>(cells, INT_MAX));
  if (c.trimmed && c.trim > 0 && p.cells > 0) {
    const double t = std::floor(p.cells * c.trim);
    p.t = t >= p.cells ? p.cells : static_cast<int>(t);
  }
  if (c.nrow >= 1 && c.ncol >= 1 && p.radius >= 0) {
    // The padded image alone beyond what size_t counts: refused before any
    // allocation as more than the process may have.
    const unsigned __int128 rows = static_cast<unsigned __int128>(c.nrow) + 2 * p.radius;
    const unsigned __int128 cols = static_cast<unsigned __int128>(c.ncol) + 2 * p.radius;
    if (rows * cols * sizeof(double) > SIZE_MAX) {
      p.status = Status::too_large;
      return p;
    }
    p.allocates = true;
  }
  return p;
}

// An empty window, or one whose cells are all trimmed: D1 = D2 = 0, so every
// step is +sigma until the step is small.
double stepwise(double y0, double sigma) {
  double y = y0;
  for (int steps = 1;; ++steps) {
    y = y + sigma;
    if (steps >= zavok::max_steps || !(std::fabs(sigma) > 0.01)) break;
  }
  return y;
}

double pixel(const Case& c, int r, int s) {
  r = std::min(std::max(r, 0), c.nrow - 1);
  s = std::min(std::max(s, 0), c.ncol - 1);
  return c.image[static_cast<std::size_t>(r) + static_cast<std::size_t>(c.nrow) * s];
}

struct WindowStats {
  int nans = 0;
  int infinities = 0;
  double largest = 0;  // largest magnitude among the numbers
};

WindowStats window_stats(const Case& c, const Plan& p, int j, int k) {
  WindowStats w;
  for (int m = -p.radius; m <= p.radius; ++m)
    for (int g = -p.radius; g <= p.radius; ++g) {
      const double v = pixel(c, j + m, k + g);
      if (std::isnan(v))
        ++w.nans;
      else if (std::isinf(v))
        ++w.infinities;
      else
        w.largest = std::max(w.largest, std::fabs(v));
    }
  return w;
}

// Where every kernel factor and every Newton quantity stays finite for
// finite windows of moderate values.
bool tame(const Case& c, const Plan& p) {
  return c.sigma >= 1.0 / 64 && c.sigma <= 1024 && p.bandwidth >= 1.0 / 64 &&
         std::isfinite(p.bandwidth);
}

// Checks pixel (j, k) of a call that returned normally.
void check_pixel(const Case& c, const Plan& p, const std::vector<double>* literal, int j,
                 int k, double got) {
  const std::size_t pos = static_cast<std::size_t>(j) + static_cast<std::size_t>(c.nrow) * k;
  const double y0 = c.image[pos];
  if (literal) FUZZ_CHECK(bits::same(got, (*literal)[pos]));

  if (p.radius < 0 || (c.trimmed && p.t == p.cells)) {
    FUZZ_CHECK(bits::same(got, stepwise(y0, c.sigma)));
    return;
  }
  const WindowStats w = window_stats(c, p, j, k);
  const bool moderate = w.largest <= 1048576.0;
  if (!c.trimmed) {
    // A cell that is not a number, or an infinite one (0 * inf in D1), spoils
    // the first Newton quantities whatever the other cells hold.
    if (w.nans + w.infinities > 0) FUZZ_CHECK(std::isnan(got));
    if (w.nans + w.infinities == 0 && moderate && tame(c, p)) FUZZ_CHECK(std::isfinite(got));
    return;
  }
  // More NaNs than are trimmed: every retained run holds one. The centre's
  // own value is the start, so a centre that is not finite spoils it too.
  if (w.nans > p.t || !std::isfinite(y0)) FUZZ_CHECK(std::isnan(got));
  if (w.nans <= p.t && w.infinities == 0 && std::isfinite(y0) && moderate && tame(c, p))
    FUZZ_CHECK(std::isfinite(got));
}

// Every kernel but the vectorised one gives the literal evaluation's bits.
bool exact_kernel(const Case& c) {
  if (c.kernel == zavok::Kernel::chosen) return c.exact;
  return c.kernel != zavok::Kernel::vector;
}

// The literal evaluation, where it applies: an exact kernel, a window
// within the cap, a span 2 r that an int holds (it loops to 2 r in int), and
// for the trimmed smoother a NaN-free image and a trim whose count an int
// holds (it hangs on NaN keys and converts unchecked).
bool literal_applies(const Case& c, const Plan& p) {
  if (!exact_kernel(c) || p.radius > max_radius || p.radius < INT_MIN / 2) return false;
  if (!c.trimmed) return true;
  if (std::any_of(c.image.begin(), c.image.end(), [](double v) { return std::isnan(v); }))
    return false;
  return !(c.trim > 0) || p.cells * c.trim < static_cast<double>(INT_MAX);
}

struct Hook {
  int calls = 0;
  int stop = 0;
  bool in_order = true;
  int nrow = 0;
};

bool row_hook(void* context, int row, int nrow) {
  Hook* h = static_cast<Hook*>(context);
  ++h->calls;
  if (row != h->calls || nrow != h->nrow) h->in_order = false;
  return row != h->stop;
}

std::string expected_lines(int upto, int nrow) {
  std::string s;
  for (int i = 1; i <= upto; ++i)
    s += "Row: " + std::to_string(i) + " / " + std::to_string(nrow) + "\n";
  return s;
}

void check_message(const std::string& msg, const Plan& p) {
  if (p.status == Status::too_large) {
    // Names the argument, the radius and the memory a person reads.
    FUZZ_CHECK(msg.rfind("`spatial` = ", 0) == 0);
    FUZZ_CHECK(msg.find("gives a window of radius " + std::to_string(p.radius)) !=
               std::string::npos);
    FUZZ_CHECK(msg.find(" EB of working memory") != std::string::npos);
    return;
  }
  FUZZ_CHECK(msg.rfind("zavok: ", 0) == 0);
  switch (p.status) {
    case Status::bad_radius:
      FUZZ_CHECK(msg.find("radius") != std::string::npos);
      break;
    case Status::bad_trim:
      FUZZ_CHECK(msg.find("trim") != std::string::npos);
      break;
    case Status::window_too_large:
      FUZZ_CHECK(msg.find("window") != std::string::npos);
      break;
    default:
      FUZZ_CHECK(!"an error for a call that should succeed");
  }
}

// The whole call again through zavok::smooth(), for comparison.
std::vector<double> rerun(const Case& c, zavok::Kernel kernel, bool value_ids_always,
                          int threads) {
  zavok::SmoothParams params;
  params.sigma = c.sigma;
  params.spatial = c.spatial;
  params.trimmed = c.trimmed;
  params.trim = c.trim;
  params.threads = threads;
  params.exact = c.exact;
  std::vector<double> out(c.image.size());
  zavok::Knobs knobs;
  knobs.kernel = kernel;
  knobs.value_ids_always = value_ids_always;
  const zavok::Outcome o = zavok::smooth(c.image.data(), c.nrow, c.ncol, params, nullptr,
                                         out.data(), zavok::Hooks(), knobs);
  FUZZ_CHECK(o.status == Status::ok);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Reader in(data, size);
  const Case c = decode(in);
  const Plan p = plan(c);
  const long long pixels = static_cast<long long>(c.nrow) * c.ncol;
  if (p.status == Status::ok && p.allocates &&
      (p.radius > max_radius || pixels * p.cells > max_work))
    return 0;

  // Exact-size heap buffers: ASan reports a read past the image or a write
  // past the result.
  const std::size_t n = c.image.size();
  std::unique_ptr<double[]> image(new double[n]);
  std::copy(c.image.begin(), c.image.end(), image.get());
  std::unique_ptr<double[]> result(new double[n]);
  for (std::size_t i = 0; i < n; ++i) result[i] = bits::from(untouched);

  Status status = Status::ok;
  int rows_run = c.nrow;  // rows before the stop
  if (c.via_c) {
    int nrow = c.nrow, ncol = c.ncol;
    double sigma = c.sigma, spatial = c.spatial, trim = c.trim;
    rconsole::take();
    rconsole::interrupt_at(c.stop);
    bool error = false, unwound = false;
    std::string msg;
    try {
      if (c.trimmed)
        c_cggm_lts(image.get(), &nrow, &ncol, &sigma, &spatial, &trim, result.get());
      else
        c_cggm(image.get(), &nrow, &ncol, &sigma, &spatial, result.get());
    } catch (const rconsole::Error& e) {
      error = true;
      msg = e.what();
    } catch (const rconsole::Unwind&) {
      unwound = true;
    }
    rconsole::interrupt_at(0);
    const std::string printed = rconsole::take();
    FUZZ_CHECK(error == (p.status != Status::ok));
    if (error) {
      check_message(msg, p);
      FUZZ_CHECK(printed.empty());
      status = p.status;
    } else if (c.stop > 0) {
      // The interrupt comes in the check after the stop row's line.
      FUZZ_CHECK(unwound);
      FUZZ_CHECK(printed == expected_lines(c.stop, c.nrow));
      status = Status::stopped;
      rows_run = c.stop - 1;
    } else {
      FUZZ_CHECK(!unwound);
      FUZZ_CHECK(printed == expected_lines(c.nrow, c.nrow));
    }
  } else {
    zavok::SmoothParams params;
    params.sigma = c.sigma;
    params.spatial = c.spatial;
    params.trimmed = c.trimmed;
    params.trim = c.trim;
    params.threads = c.threads;
    params.exact = c.exact;
    Hook hook;
    hook.stop = c.stop;
    hook.nrow = c.nrow;
    zavok::Counters counters;
    counters.steps = counters.cells = -1;
    zavok::Knobs knobs;
    knobs.kernel = c.kernel;
    knobs.value_ids_always = c.value_ids_always;
    knobs.counters = &counters;
    const zavok::Outcome out =
        c.kernel == zavok::Kernel::chosen
            ? zavok::smooth(image.get(), c.nrow, c.ncol, params, nullptr, result.get(),
                            zavok::Hooks{row_hook, nullptr, &hook})
            : zavok::smooth(image.get(), c.nrow, c.ncol, params, nullptr, result.get(),
                            zavok::Hooks{row_hook, nullptr, &hook}, knobs);
    status = out.status;
    if (c.kernel != zavok::Kernel::chosen && out.status == Status::ok) {
      // The search_literal() path (asked for, or taken for empty windows) counts
      // nothing; the others count every search's steps, 1 to 31 each, and
      // each step's retained cells, the same number in every window.
      if (c.kernel == zavok::Kernel::literal || p.radius < 0) {
        FUZZ_CHECK(counters.steps == 0 && counters.cells == 0);
      } else {
        FUZZ_CHECK(counters.steps >= pixels && counters.steps <= zavok::max_steps * pixels);
        const double kept = c.trimmed ? p.cells - p.t : p.cells;
        FUZZ_CHECK(counters.cells == counters.steps * kept);
      }
    }
    FUZZ_CHECK(hook.in_order);
    if (p.status != Status::ok) {
      FUZZ_CHECK(out.status == p.status);
      FUZZ_CHECK(hook.calls == 0);
      if (p.status == Status::too_large) FUZZ_CHECK(out.bytes >= 1.8e19);
    } else if (c.stop > 0) {
      FUZZ_CHECK(out.status == Status::stopped);
      FUZZ_CHECK(hook.calls == c.stop);
      rows_run = c.stop - 1;
    } else {
      FUZZ_CHECK(out.status == Status::ok);
      FUZZ_CHECK(hook.calls == c.nrow);
    }
  }

  for (std::size_t i = 0; i < n; ++i) FUZZ_CHECK(bits::of(image[i]) == bits::of(c.image[i]));

  if (status != Status::ok && status != Status::stopped) {
    for (std::size_t i = 0; i < n; ++i) FUZZ_CHECK(bits::of(result[i]) == untouched);
    return 0;
  }

  std::vector<double> literal;
  bool compare = literal_applies(c, p);
  if (compare) {
    literal = c.trimmed ? oracle::cggm_lts(c.image, c.nrow, c.ncol, c.sigma, c.spatial, c.trim)
                        : oracle::cggm(c.image, c.nrow, c.ncol, c.sigma, c.spatial);
  } else if (exact_kernel(c) && p.radius <= max_radius) {
    // Where the test oracle cannot go (NaN keys in the trimmed fit), the
    // library's own search_literal() path, which the oracle checks elsewhere, is
    // the reference for the faster exact searches.
    literal = rerun(c, zavok::Kernel::literal, true, 1);
    compare = true;
  } else if (!exact_kernel(c) && c.threads > 1) {
    // Every pixel is computed alone: the vectorised results do not depend
    // on the thread that computed them either.
    literal = rerun(c, c.kernel, c.value_ids_always, 1);
    compare = true;
  }
  for (int k = 0; k < c.ncol; ++k)
    for (int j = 0; j < c.nrow; ++j) {
      const double got = result[static_cast<std::size_t>(j) + static_cast<std::size_t>(c.nrow) * k];
      if (j >= rows_run)
        FUZZ_CHECK(bits::of(got) == untouched);  // not reached before the stop
      else
        check_pixel(c, p, compare ? &literal : nullptr, j, k, got);
    }
  return 0;
}
