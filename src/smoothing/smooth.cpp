#include "smoothing/smoothing.h"

#include "robust/robust.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace zavok {

namespace {

// Most threads a call spreads one row over; beyond this only overhead grows.
constexpr int max_threads = 256;

int thread_count(int requested, int ncol) {
  int n = requested < 1 ? 1 : requested;
  if (n > max_threads) n = max_threads;
  if (n > ncol) n = ncol < 1 ? 1 : ncol;
#ifndef _OPENMP
  n = 1;
#endif
  return n;
}

// Scratch of one worker for the trimmed path: window in row-major window
// order, its mask and the index array of the trimmed fit.
struct TrimScratch {
  double* window;
  int* mask;
  int* idx;
};

void smooth_pixel(const double* image, const Geometry& geo, const PaddedImage& padded,
                const SmoothParams& params, int t, int j, int k, double* result,
                const TrimScratch* scratch) {
  const std::size_t nrow = static_cast<std::size_t>(geo.nrow);
  const std::size_t pos = static_cast<std::size_t>(j) + nrow * static_cast<std::size_t>(k);
  const double y0 = image[pos];
  if (!params.trimmed || geo.radius < 0) {
    // A negative radius leaves the window empty: there is nothing to fit.
    result[pos] = findmode(padded, geo, j, k, y0, params.sigma, nullptr);
    return;
  }
  const std::size_t side = static_cast<std::size_t>(geo.side);
  double* w = scratch->window;
  for (std::size_t m = 0; m < side; ++m) {
    const double* row = padded.cells.data() + (static_cast<std::size_t>(j) + m) * padded.cols + k;
    for (std::size_t g = 0; g < side; ++g) *w++ = row[g];
  }
  const int n = static_cast<int>(side * side);
  lts_scratch(scratch->window, n, t, scratch->mask, scratch->idx);
  result[pos] = findmode(padded, geo, j, k, y0, params.sigma, scratch->mask);
}

bool checked_mul(double* bytes, std::size_t a, std::size_t b, std::size_t* out) {
  *bytes = static_cast<double>(a) * static_cast<double>(b);
  if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a) return false;
  *out = a * b;
  return true;
}

}  // namespace

Outcome smooth(const double* image, int nrow, int ncol, const SmoothParams& params,
               double* result, RowHook hook, void* context) noexcept {
  Outcome out;
  Geometry geo;
  if (!window_geometry(nrow, ncol, params.spatial, &geo)) {
    out.status = Status::bad_radius;
    return out;
  }
  int t = 0;
  std::size_t cells = 0;  // window cells, trimmed path only
  if (params.trimmed) {
    if (std::isnan(params.trim)) {
      out.status = Status::bad_trim;
      return out;
    }
    if (geo.radius >= 0) {
      const std::size_t side = static_cast<std::size_t>(geo.side);
      cells = side * side;  // side < 2^31, so no overflow in size_t
      if (cells > static_cast<std::size_t>(INT_MAX)) {
        out.status = Status::window_too_large;
        return out;
      }
      t = trimmed_count(static_cast<int>(cells), params.trim);
    }
  }

  const bool pixels = nrow >= 1 && ncol >= 1;
  const int threads = thread_count(params.threads, ncol);
  try {
    PaddedImage padded;
    std::vector<double> windows;
    std::vector<int> masks, idx;
    if (pixels && geo.radius >= 0) {
      std::size_t n = 0;
      if (!padded_cells(nrow, ncol, geo.radius, &n)) {
        const double r2 = 2.0 * geo.radius;
        out.status = Status::no_memory;
        out.bytes = (nrow + r2) * (ncol + r2) * sizeof(double);
        return out;
      }
      out.bytes = static_cast<double>(n) * sizeof(double);
      if (params.trimmed) {
        std::size_t per_call = 0;
        double need = 0;
        const std::size_t per_cell = sizeof(double) + 2 * sizeof(int);
        const bool fits = checked_mul(&need, cells, static_cast<std::size_t>(threads), &per_call);
        out.bytes += need * per_cell;
        if (!fits || per_call > std::numeric_limits<std::size_t>::max() / per_cell) {
          out.status = Status::no_memory;
          return out;
        }
        windows.resize(per_call);
        masks.resize(per_call);
        idx.resize(per_call);
      }
      padded = padimage(image, nrow, ncol, geo.radius);
    }
    out.bytes = 0;

    for (int j = 0; j < nrow; ++j) {
      if (hook && !hook(context, j + 1, nrow)) {
        out.status = Status::stopped;
        return out;
      }
      if (!pixels) continue;
#ifdef _OPENMP
#pragma omp parallel num_threads(threads) if (threads > 1)
#endif
      {
        int tid = 0;
#ifdef _OPENMP
        tid = omp_get_thread_num();
#endif
        TrimScratch scratch{nullptr, nullptr, nullptr};
        if (!windows.empty()) {
          const std::size_t off = static_cast<std::size_t>(tid) * cells;
          scratch = TrimScratch{windows.data() + off, masks.data() + off, idx.data() + off};
        }
#ifdef _OPENMP
#pragma omp for schedule(dynamic, 16)
#endif
        for (int k = 0; k < ncol; ++k)
          smooth_pixel(image, geo, padded, params, t, j, k, result, &scratch);
      }
    }
  } catch (const std::bad_alloc&) {
    out.status = Status::no_memory;
    return out;
  } catch (...) {
    out.status = Status::no_memory;
    return out;
  }
  return out;
}

}  // namespace zavok
