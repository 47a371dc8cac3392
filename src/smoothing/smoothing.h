// Edge-preserving smoothing by a guarded Newton climb to a local mode of a
// spatially weighted kernel density of each pixel's window.
//
// Nothing in this header depends on R: the row loop reports progress and asks
// whether to stop through a hook, and failures come back as a Status that the
// R entry points turn into R errors once every C++ object is gone.
#ifndef ZAVOK_SMOOTHING_H
#define ZAVOK_SMOOTHING_H

#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace zavok {

// Window geometry shared by every pixel of one call.
struct Geometry {
  int nrow = 0;
  int ncol = 0;
  double dmax = 0;       // larger image dimension
  double bandwidth = 0;  // dmax * spatial, unrounded: the spatial kernel width
  int radius = 0;        // floor(dmax * spatial), or -1 when that is negative:
                         // empty windows
  int side = 0;          // 2 * radius + 1 when radius >= 0, else 0
};

// Fills *g from the image size and the spatial fraction. Returns false, and
// leaves *g alone, when floor(dmax * spatial) is not a number, is infinite or
// gives a window side that an int cannot hold.
bool window_geometry(int nrow, int ncol, double spatial, Geometry* g);

// Allocates like std::allocator but leaves elements that are value-
// initialised by resize() uninitialised: for storage that is written in full
// right after, by several threads, which then also take the first-touch page
// faults in parallel.
template <class T>
struct UninitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitAllocator<U>;
  };
  UninitAllocator() = default;
  template <class U>
  UninitAllocator(const UninitAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// Border-replicated, row-major copy of a column-major image: padded cell
// (i, v) is cells[i * cols + v], and every window of every pixel lies inside.
struct PaddedImage {
  std::vector<double, UninitAllocator<double>> cells;
  std::size_t rows = 0;
  std::size_t cols = 0;
  double at(std::size_t i, std::size_t v) const { return cells[i * cols + v]; }
};

// a * b into *out; false, leaving *out alone, when the product overflows.
inline bool checked_mul(std::size_t a, std::size_t b, std::size_t* out) {
  if (a != 0 && b > static_cast<std::size_t>(-1) / a) return false;
  *out = a * b;
  return true;
}

// Number of cells of the padded image, (nrow + 2r) x (ncol + 2r), for an
// image of at least one pixel and radius r >= 0. Returns false when the count
// or its size in bytes overflows size_t.
bool padded_cells(int nrow, int ncol, int radius, std::size_t* cells);

// Builds the padded image; needs nrow >= 1, ncol >= 1, radius >= 0 and a
// size accepted by padded_cells(). Throws std::bad_alloc when the storage
// cannot be had.
PaddedImage padimage(const double* image, int nrow, int ncol, int radius);

// The same, filled by up to threads OpenMP threads.
PaddedImage padimage(const double* image, int nrow, int ncol, int radius, int threads);

// Climbs from y0 to a local mode of the kernel density of the window of pixel
// (j, k). With keep, only cells whose entry (m * side + g) is exactly 1 take
// part. Reads only its inputs. A negative radius means an empty window.
double findmode(const PaddedImage& padded, const Geometry& geo, int j, int k,
                double y0, double sigma, const int* keep = nullptr);

// Upper bound on the steps of one search.
constexpr int max_steps = 31;

struct SmoothParams {
  double sigma = 1;
  double spatial = 0.1;
  bool trimmed = false;  // run the trimmed fit on every window first
  double trim = 0;       // fraction of each window trimmed (trimmed only)
  int threads = 1;
  bool exact = true;     // false: the vectorised kernel, equal up to rounding
};

enum class Status {
  ok,
  bad_radius,     // floor(dmax * spatial) has no int value
  bad_trim,       // trim is not a number
  window_too_large,  // side * side does not fit an int
  no_memory,      // scratch storage could not be sized or had
  stopped         // the row hook asked to stop
};

struct Outcome {
  Status status = Status::ok;
  double bytes = 0;  // storage asked for, when status is no_memory
};

// Called on the calling thread before each row (row is 1-based); returning
// false stops the call before that row.
using RowHook = bool (*)(void* context, int row, int nrow);

// Trimmed count for a window of n cells: floor(n * trim) with trim < 0 as 0
// and anything at or beyond n as n (every cell trimmed either way).
int trimmed_count(int n, double trim);

// Smooths an nrow x ncol column-major image into result (same layout).
// Nothing is written to result unless every check passed and the scratch
// storage was had. Never throws.
Outcome smooth(const double* image, int nrow, int ncol, const SmoothParams& params,
               double* result, RowHook hook, void* context) noexcept;

// Which evaluation of the window sums a call runs; for benchmarks and tests.
enum class Kernel {
  chosen,   // what SmoothParams::exact picks: exact or vector
  literal,  // findmode(): every factor afresh for every cell
  exact,    // the exact search: findmode()'s results, bit for bit, faster
  exact_unkeyed,  // the same without value ids, as for images of many values
  vector    // the vectorised search; the exact one where the CPU lacks AVX2 or FMA
};

// Totals over the pixels of one call: Newton steps taken, and window cells
// evaluated (each step's cells taking part, summed). Kernel::literal counts
// nothing.
struct Counters {
  double steps = 0;
  double cells = 0;
};

// smooth() with the kernel chosen by the caller and, when counters is not
// null, the totals of the call. smooth() is smooth_with(..., Kernel::chosen,
// nullptr, ...).
Outcome smooth_with(const double* image, int nrow, int ncol, const SmoothParams& params,
                    Kernel kernel, Counters* counters, double* result, RowHook hook,
                    void* context) noexcept;

// Whether this CPU runs the vectorised kernel (AVX2 and FMA); where it does
// not, exact = false gives the exact path's results.
bool vector_kernel_available() noexcept;

}  // namespace zavok

// Entry points for R's .C interface: every argument is a pointer, and the
// result matrix is the caller's. They print "Row: i / n" before each row.
extern "C" {
void c_cggm(double* image, int* nrow, int* ncol, double* sigma, double* spatial,
            double* result);
void c_cggm_lts(double* image, int* nrow, int* ncol, double* sigma, double* spatial,
                double* trim, double* result);
}

#endif
