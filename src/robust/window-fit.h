// The least trimmed squares fit of a pixel window whose values are already
// sorted (robust/sliding-sort.h), with lts()'s mask to the bit.
#ifndef ZAVOK_ROBUST_WINDOW_FIT_H
#define ZAVOK_ROBUST_WINDOW_FIT_H

#include "robust/going.h"

namespace zavok {

// The mask of lts_scratch(x, n, t, mask, idx), and its mean in *mean unless
// mean is null, for x holding no NaN and sorted holding x's values in
// ascending order (ties in any arrangement, zeros of either sign). The
// retained run follows from the sorted values alone, and so does the mask,
// except where the run's first or last value equals one outside it: which of
// those equal cells the partition sort puts inside decides, and only then is
// it run, and only as far as settles that. idx is n ints of scratch. Never
// throws. With going, asks it now and then whether to go on
// (robust/going.h).
void lts_sorted(const double* x, const double* sorted, int n, int t, int* mask, int* idx,
                double* mean, const Going* going = nullptr);

}  // namespace zavok

#endif
