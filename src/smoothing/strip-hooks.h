// A strip's hooks told the whole image's rows and progress, the rows above
// the strip counted as done, so that a host sees one job across strips.
#ifndef ZAVOK_SMOOTHING_STRIP_HOOKS_H
#define ZAVOK_SMOOTHING_STRIP_HOOKS_H

#include "smoothing/api.h"

namespace zavok {

struct StripHooks {
  Hooks outer;
  int r0;
  int nrow;
  int ncol;
};

inline bool strip_row(void* context, int row, int) {
  const StripHooks* h = static_cast<const StripHooks*>(context);
  return h->outer.row(h->outer.context, h->r0 + row, h->nrow);
}

inline bool strip_poll(void* context, const Progress& progress) {
  const StripHooks* h = static_cast<const StripHooks*>(context);
  const double ncol = h->ncol > 0 ? h->ncol : 0;
  Progress whole = progress;
  whole.done = progress.done + h->r0 * ncol;
  whole.total = h->nrow * ncol;
  whole.nrow = h->nrow;
  return h->outer.poll(h->outer.context, whole);
}

// The hooks that run_rows() over the strip's rows calls, through *shifted,
// which must outlive the call.
inline Hooks strip_hooks(const Hooks& outer, const Strip& strip, StripHooks* shifted) {
  *shifted = StripHooks{outer, strip.r0, strip.nrow, strip.ncol};
  Hooks h;
  h.row = outer.row ? strip_row : nullptr;
  h.poll = outer.poll ? strip_poll : nullptr;
  h.context = shifted;
  return h;
}

}  // namespace zavok

#endif
