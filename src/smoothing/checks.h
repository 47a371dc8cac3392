// The checks every call makes before anything else, grey or colour, whole
// picture or strip: the strip's rows, the window, the trimmed fit's count.
#ifndef ZAVOK_SMOOTHING_CHECKS_H
#define ZAVOK_SMOOTHING_CHECKS_H

#include <climits>
#include <cmath>
#include <cstddef>

#include "smoothing/api.h"
#include "smoothing/geometry.h"

namespace zavok {

// A status other than ok when the call cannot run; *geo gets its window.
inline Status check_call(const Strip& strip, const SmoothParams& params, Geometry* geo) {
  if (strip.r0 < 0 || strip.r1 < strip.r0 || strip.r1 > (strip.nrow > 0 ? strip.nrow : 0))
    return Status::bad_strip;
  if (!call_geometry(strip.nrow, strip.ncol, params, geo)) return Status::bad_radius;
  if (params.trimmed) {
    if (std::isnan(params.trim)) return Status::bad_trim;
    // The trimmed fit counts a window's cells in an int.
    if (!geo->empty() && geo->cells() > static_cast<double>(INT_MAX))
      return Status::window_too_large;
  }
  return Status::ok;
}

}  // namespace zavok

#endif
