#include "round-as-written.h"

#include "robust/sliding-sort.h"

#include <algorithm>
#include <cmath>

namespace zavok {

SlidingSort::SlidingSort(int rows, int cols)
    : rows_(rows),
      cols_(cols),
      columns_(static_cast<std::size_t>(rows) * cols),
      column_size_(static_cast<std::size_t>(cols)),
      column_nans_(static_cast<std::size_t>(cols)),
      buffers_(2 * static_cast<std::size_t>(rows) * cols),
      incoming_(static_cast<std::size_t>(rows)) {
  sorted_ = buffers_.data();
  spare_ = sorted_ + static_cast<std::size_t>(rows) * cols;
}

int SlidingSort::load_column(int g, double* dest, int* nans) const {
  const double* p = origin_ + g;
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

void SlidingSort::start(const double* origin, std::size_t stride) {
  origin_ = origin;
  stride_ = stride;
  first_ = 0;
  count_ = 0;
  nans_ = 0;
  const std::size_t rows = static_cast<std::size_t>(rows_);
  for (int g = 0; g < cols_; ++g) {
    double* col = columns_.data() + g * rows;
    int nans = 0;
    column_size_[g] = load_column(g, col, &nans);
    column_nans_[g] = nans;
    nans_ += nans;
    std::copy(col, col + column_size_[g], sorted_ + count_);
    count_ += column_size_[g];
  }
  std::sort(sorted_, sorted_ + count_);
}

void SlidingSort::slide() {
  const std::size_t rows = static_cast<std::size_t>(rows_);
  double* in = incoming_.data();
  int in_nans = 0;
  // The new last column is column cols_ of the current window.
  const int in_size = load_column(cols_, in, &in_nans);
  double* leaving = columns_.data() + first_ * rows;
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
    const double v = *c++;
    if (l < l_end && v == *l) {
      ++l;
      continue;
    }
    while (e < e_end && *e < v) *o++ = *e++;
    *o++ = v;
  }
  while (e < e_end) *o++ = *e++;

  count_ = static_cast<int>(o - spare_);
  std::swap(sorted_, spare_);
  nans_ += in_nans - column_nans_[first_];
  std::copy(in, in + in_size, leaving);
  column_size_[first_] = in_size;
  column_nans_[first_] = in_nans;
  first_ = first_ + 1 == cols_ ? 0 : first_ + 1;
  ++origin_;
}

}  // namespace zavok
