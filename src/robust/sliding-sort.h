// The values of a square window, kept sorted as the window moves along an
// image row: each move drops one column and merges in one, O(N) for a window
// of N cells where sorting afresh costs O(N log N).
#ifndef ZAVOK_ROBUST_SLIDING_SORT_H
#define ZAVOK_ROBUST_SLIDING_SORT_H

#include <cstddef>
#include <memory>
#include <vector>

#include "robust/going.h"

namespace zavok {

class SlidingSort {
 public:
  // Storage for windows of side x side cells (side >= 1). Throws
  // std::bad_alloc when it cannot be had.
  explicit SlidingSort(int side);

  // Sorts the window whose top-left cell is origin[0], its rows stride
  // doubles apart (stride >= side). With going, asks it now and then
  // whether to go on (robust/going.h); told to stop, it leaves an empty
  // window or a part of one, to be started afresh before any use.
  void start(const double* origin, std::size_t stride, const Going* going = nullptr);

  // Moves the window one column to the right; the cells of its new last
  // column must be readable. With going, as start().
  void slide(const Going* going = nullptr);

  // The window's values in ascending order, NaNs left out and -0 given as
  // +0: equal values are then equal to the bit, so this is what any correct
  // sort of the window gives, up to the sign of zeros.
  const double* values() const { return sorted_; }
  int size() const { return count_; }

  // Whether the window holds a NaN (left out of values()).
  bool has_nan() const { return nans_ > 0; }

 private:
  // Reads, cleans and sorts window column g of the window at origin_ into
  // dest; returns how many values it kept and adds its NaNs to *nans.
  int load_column(int g, double* dest, int* nans) const;

  int side_;
  const double* origin_ = nullptr;
  std::size_t stride_ = 0;
  // Each window column sorted, in a ring: the window's first column is in
  // slot first_; with their sizes and NaN counts.
  std::unique_ptr<double[]> columns_;
  std::vector<int> column_size_, column_nans_;
  int first_ = 0;
  // The sorted window, in one of two buffers; a move writes the other.
  std::unique_ptr<double[]> buffers_;
  double* sorted_ = nullptr;
  double* spare_ = nullptr;
  std::vector<double> incoming_;
  // Where the runs still to merge begin, while start() merges them.
  std::vector<int> runs_;
  int count_ = 0;
  int nans_ = 0;
};

}  // namespace zavok

#endif
