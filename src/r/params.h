// The one reader of the parameter list that R/cggm.R builds (smooth_params())
// for every .Call route: by name, each field checked for its type, and an R
// error naming the field otherwise. Call only from a frame that owns no C++
// object, as the errors jump.
#ifndef ZAVOK_R_PARAMS_H
#define ZAVOK_R_PARAMS_H

#include <Rinternals.h>

#include "smoothing/api.h"

namespace zavok {

// params$name, or R_NilValue.
SEXP field(SEXP params, const char* name);
double real_field(SEXP params, const char* name);
bool flag_field(SEXP params, const char* name);
int int_field(SEXP params, const char* name);

// Errors unless params is a named list.
void check_params(SEXP params);

// The window (spatial, or radius with bandwidth when radius is not NULL).
void read_window(SEXP params, SmoothParams* p);

// Everything of SmoothParams but the range a strip may be given: sigma,
// the window, trim and trimmed, na_rm, tol, clamp, exact, levels (FALSE when
// absent), simd, threads.
void read_smooth_params(SEXP params, SmoothParams* p);

// Settings per pixel, when params holds map_index (the setting of every
// output pixel, 0-based) with map_sigma, map_bandwidth and map_tol (one of
// each per setting); they point into params, which must outlive *p.
void read_map(SEXP params, SmoothParams* p);

}  // namespace zavok

#endif
