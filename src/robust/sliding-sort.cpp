#include "round-as-written.h"

#include "robust/sliding-sort.h"

#include <algorithm>
#include <cstddef>
#include <cmath>
#include <utility>

namespace zavok {

namespace {

// Values merged or moved between two questions to going.
constexpr std::ptrdiff_t piece = 1 << 16;

// std::merge() of two ascending runs into o, a piece at a time, asking
// between pieces; false when told to stop.
bool merge(const double* a, const double* a_end, const double* b, const double* b_end, double* o,
           Asking* asking) {
  while (a < a_end && b < b_end) {
    std::ptrdiff_t i = 0;
    for (; i < piece && a < a_end && b < b_end; ++i) *o++ = *b < *a ? *b++ : *a++;
    if (!asking->on(static_cast<double>(i))) return false;
  }
  o = std::copy(a, a_end, o);
  std::copy(b, b_end, o);
  return true;
}

}  // namespace

SlidingSort::SlidingSort(int rows, int cols, int step)
    : rows_(rows),
      cols_(cols),
      step_(step),
      // Not zeroed: written before they are read, so that a huge window
      // costs nothing before its first start(), which asks going as it
      // touches the pages.
      columns_(new double[static_cast<std::size_t>(rows) * cols]),
      column_size_(static_cast<std::size_t>(cols)),
      column_nans_(static_cast<std::size_t>(cols)),
      buffers_(new double[2 * static_cast<std::size_t>(rows) * cols]),
      incoming_(static_cast<std::size_t>(rows)),
      runs_(static_cast<std::size_t>(cols) + 1) {
  sorted_ = buffers_.get();
  spare_ = sorted_ + static_cast<std::size_t>(rows) * cols;
}

int SlidingSort::load_column(int g, double* dest, int* nans) const {
  const double* p = origin_ + static_cast<std::ptrdiff_t>(g) * step_;
  int kept = 0;
  for (int m = 0; m < rows_; ++m, p += stride_) {
    const double v = *p;
    if (std::isnan(v)) {
      ++*nans;
    } else {
      // -0 + 0 is +0: zeros of both signs become one value.
      dest[kept++] = v + 0.0;
    }
  }
  std::sort(dest, dest + kept);
  return kept;
}

// The sorted columns, merged pairwise in rounds until one run is left:
// O(N log cols) for N cells, where sorting the window afresh is
// O(N log N), and a question to going between merges. Sorted values are
// unique up to the arrangement of equal ones, which are equal to the bit
// here, so this is what any sort gives.
void SlidingSort::start(const double* origin, std::size_t stride, const Going* going) {
  origin_ = origin;
  stride_ = stride;
  first_ = 0;
  count_ = 0;
  nans_ = 0;
  Asking asking(going);
  const std::size_t rows = static_cast<std::size_t>(rows_);
  runs_[0] = 0;
  for (int g = 0; g < cols_; ++g) {
    double* col = columns_.get() + g * rows;
    int nans = 0;
    column_size_[g] = load_column(g, col, &nans);
    column_nans_[g] = nans;
    nans_ += nans;
    std::copy(col, col + column_size_[g], sorted_ + count_);
    count_ += column_size_[g];
    runs_[static_cast<std::size_t>(g) + 1] = count_;
    if (!asking.on(rows_)) {
      count_ = 0;
      return;
    }
  }
  // runs_[0 .. runs] bound the runs still to merge.
  int runs = cols_;
  while (runs > 1) {
    int out = 0;
    for (int r = 0; r < runs; r += 2) {
      const int lo = runs_[r], mid = runs_[r + 1];
      const int hi = r + 2 <= runs ? runs_[r + 2] : mid;
      runs_[out++] = lo;
      if (!merge(sorted_ + lo, sorted_ + mid, sorted_ + mid, sorted_ + hi, spare_ + lo, &asking)) {
        count_ = 0;
        return;
      }
    }
    runs_[out] = count_;
    runs = out;
    std::swap(sorted_, spare_);
  }
}

void SlidingSort::slide(const Going* going) {
  Asking asking(going);
  const std::size_t rows = static_cast<std::size_t>(rows_);
  double* in = incoming_.data();
  int in_nans = 0;
  // The new last column is column cols_ of the current window.
  const int in_size = load_column(cols_, in, &in_nans);
  double* leaving = columns_.get() + first_ * rows;
  const int leaving_size = column_size_[first_];

  // One pass: skip the leaving column's values (a sorted part of the
  // window's, so each is met in turn), merge the incoming ones.
  const double* c = sorted_;
  const double* const c_end = sorted_ + count_;
  const double* l = leaving;
  const double* const l_end = leaving + leaving_size;
  const double* e = in;
  const double* const e_end = in + in_size;
  double* o = spare_;
  while (c < c_end) {
    const double* const piece_start = c;
    const double* const piece_end = c_end - c > piece ? c + piece : c_end;
    while (c < piece_end) {
      const double v = *c++;
      if (l < l_end && v == *l) {
        ++l;
        continue;
      }
      while (e < e_end && *e < v) *o++ = *e++;
      *o++ = v;
    }
    // The values passed, not the piece: sliding a small window then asks
    // nothing (its caller asks between pixels).
    if (!asking.on(static_cast<double>(piece_end - piece_start))) {
      count_ = 0;
      return;
    }
  }
  while (e < e_end) *o++ = *e++;

  count_ = static_cast<int>(o - spare_);
  std::swap(sorted_, spare_);
  nans_ += in_nans - column_nans_[first_];
  std::copy(in, in + in_size, leaving);
  column_size_[first_] = in_size;
  column_nans_[first_] = in_nans;
  first_ = first_ + 1 == cols_ ? 0 : first_ + 1;
  origin_ += step_;
}

}  // namespace zavok
