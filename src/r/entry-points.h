// Every routine R calls in this package, in one place: init.cpp registers
// them, and the tests call the .C ones as R would.
#ifndef ZAVOK_R_ENTRY_POINTS_H
#define ZAVOK_R_ENTRY_POINTS_H

#include <Rinternals.h>

extern "C" {

// .C: every argument is a pointer and the result vector is the caller's.
// They print "Row: i / n" before each row; dotc.cpp.
void c_cggm(double* image, int* nrow, int* ncol, double* sigma, double* spatial,
            double* result);
void c_cggm_lts(double* image, int* nrow, int* ncol, double* sigma, double* spatial,
                double* trim, double* result);

// .Call behind cggm() and cggm_lts(), which check and coerce every argument
// and pass them in one named list, read by name (a new parameter changes no
// signature); returns a new vector with the attributes of x. dotcall.cpp.
SEXP zavok_smooth(SEXP x, SEXP params);

// .Call behind the strips of a raster: output rows first .. last (1-based)
// of an nrow x ncol image from the rows they need, row-major in and out,
// with zavok_smooth()'s parameters and the strip's in one list. dotcall.cpp.
SEXP zavok_smooth_strip(SEXP values, SEXP params);

// The window of a call on an image of dims c(nrow, ncol) with these
// parameters, as the smoothing finds it: list(radius = c(rows, cols),
// bandwidth = c(rows, cols), halo = the rows a strip reads beyond its own
// on either side). The one place the window is worked out. dotcall.cpp.
SEXP zavok_window(SEXP dims, SEXP params);

// .Call behind noise_sd(): estimates per plane, or a raster block's responses. noise.cpp.
SEXP zavok_noise_sd(SEXP x, SEXP params);

// The calibration's impulse screen of one plane m (a double matrix). screen.cpp.
// Logical matrix: the values no pair of neighbours explains at tolerance tol.
SEXP zavok_screen_unexplained(SEXP m, SEXP tol);
// Median of the distances of values from their pairs' means over the cells
// in the real rows and cols (1-based) not marked, or next to one marked, in
// skip (a logical matrix, or NULL); NaN when there is none.
SEXP zavok_screen_spread(SEXP m, SEXP rows, SEXP cols, SEXP skip);
// Logical matrix: the cells whose neighbours of code 0 span at most tol.
SEXP zavok_screen_flat(SEXP m, SEXP code, SEXP tol);
// Logical matrix: the cells of mask and their 8 neighbours.
SEXP zavok_screen_grow(SEXP mask);
// list(at, value, count): each impulse (code 2), the median of its
// neighbours of code 0 and their number.
SEXP zavok_screen_reference(SEXP m, SEXP code);
// Share of the values on a line of three equal ones.
SEXP zavok_screen_exact(SEXP m);

// The separable blur of a double matrix m by the odd taps w, or with
// gradient TRUE the squared length of its gradient. blur.cpp.
SEXP zavok_blur(SEXP m, SEXP w, SEXP gradient);
// The classes of structure of a list of planes (blur, squared gradient in
// noise levels, cuts), and the blend's level of each pixel of a matrix of
// classes. blur.cpp.
SEXP zavok_blur_classes(SEXP planes, SEXP dim, SEXP w, SEXP noise2, SEXP cuts, SEXP colours,
                        SEXP threads);
SEXP zavok_blur_levels(SEXP classes, SEXP w, SEXP between, SEXP threads);

// The sums of one setting's Monte-Carlo SURE terms over the sample's
// Gaussian values and impulses, read from the smoothed sample f, and with
// terms TRUE each Gaussian value's term. sure.cpp.
SEXP zavok_sure_terms(SEXP f, SEXP gauss, SEXP impulse, SEXP terms, SEXP lost);
// The median of each row of a double matrix, NA and NaN left out (NA for
// a row of none). medians.cpp.
SEXP zavok_row_medians(SEXP m);
// The impulse screen (list(code, spread, flat) of each) and the two-scale
// noise level of the planes of calibration's sample, the planes shared
// among the threads. sample-screen.cpp.
SEXP zavok_screen_planes(SEXP planes, SEXP rows, SEXP cols, SEXP cut, SEXP share_min,
                         SEXP threads);
SEXP zavok_two_scale_planes(SEXP planes, SEXP threads);
SEXP zavok_unexplained_planes(SEXP planes, SEXP tols, SEXP threads);

// c(lo, hi) of the finite values among the first params$values cells of x,
// then c(lo, hi) of the finite values of all of x (Inf, -Inf when there is
// none), on params$threads threads. range.cpp.
SEXP zavok_range(SEXP x, SEXP params);

// list(index, sigma, bandwidth, fault) of maps of sigma and bandwidth (each
// one value or one per cell): each cell's 0-based setting, the distinct
// settings, and 0 or the first fault (1, 2, 3: sigma NA, not a finite
// number above 0, outside limits[1:2]; 11, 12, 13 likewise for bandwidth
// and limits[3:4]; 100: more than limits[5] settings). maps.cpp.
SEXP zavok_map_settings(SEXP sigma, SEXP bandwidth, SEXP limits);

// list(max_joint_channels, noise_responses_needed, neighbour_factor = the
// spatial factor of a centre's neighbours for each of `bandwidths`), as
// the compiled code has them. constants.cpp.
SEXP zavok_constants(SEXP bandwidths);

}  // extern "C"

#endif
