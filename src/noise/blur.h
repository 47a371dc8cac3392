// A separable blur of one plane, column-major, each pass the taps w[0 ..
// 2r] centred on the cell, cells beyond the border read as the border
// value repeated. Calibration reads the structure of a picture (flat,
// smooth, busy) from the gradient of the blurred picture.
#ifndef ZAVOK_NOISE_BLUR_H
#define ZAVOK_NOISE_BLUR_H

#include <cstddef>

namespace zavok {

// out (nrow * ncol values, not v) = the rows, then the columns, of v
// filtered by the 2r + 1 taps w, on up to `threads` threads (the same
// result on any number). Throws std::bad_alloc.
void blur_plane(const double* v, std::size_t nrow, std::size_t ncol, const double* w,
                std::size_t r, double* out, int threads = 1);
// The same of integers (each read as its double).
void blur_plane(const int* v, std::size_t nrow, std::size_t ncol, const double* w,
                std::size_t r, double* out, int threads = 1);

// In place, b (nrow * ncol) becomes the squared length of its gradient by
// central differences, one-sided halves at the border: ((b[i + 1] - b[i -
// 1]) / 2)^2 down the column plus the same across the row, a neighbour
// beyond the border read as the border value. Throws std::bad_alloc.
void squared_gradient(double* b, std::size_t nrow, std::size_t ncol);

// acc[k] += g[k] / scale over the n cells, the division first: the planes'
// gradients summed in noise levels.
void add_scaled(double* acc, const double* g, std::size_t n, double scale);

// The class of each of the n cells from acc, the gradients' sum over
// `planes` planes: 1 + (g >= cut1) + (g >= cut2) for g = sqrt(acc / planes).
void structure_classes(const double* acc, std::size_t n, double planes, double cut1,
                       double cut2, int* out);

// The blend's level (1-based) of each of the n cells from u, the blurred
// class: round((u - 1) * between) + 1 to the nearest, ties to even, kept
// within 1 .. 2 * between + 1.
void blend_levels(const double* u, std::size_t n, int between, int* out);

}  // namespace zavok

#endif
