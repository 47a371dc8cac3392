// What a call tells its host while it runs and how the host stops it: the
// bottom floor, which every other header may include and which includes
// none of ours.
#ifndef ZAVOK_SMOOTHING_HOOKS_H
#define ZAVOK_SMOOTHING_HOOKS_H

namespace zavok {

// Called on the calling thread before each row (row is 1-based, of the
// whole image even in a strip); returning false stops the call before that
// row.
using RowHook = bool (*)(void* context, int row, int nrow);

// How far a call has got: pixels finished, of the image's total (in a
// strip: of the whole image, the rows above the strip counted as done).
struct Progress {
  double done = 0;
  double total = 0;
  int nrow = 0;
  int ncol = 0;
};

// Called on the calling thread when a call starts, about every
// poll_interval_ms while it runs, whatever the window, and once more when
// every pixel is done; returning false stops the call within about that
// interval.
using PollHook = bool (*)(void* context, const Progress& progress);

constexpr int poll_interval_ms = 20;

// What a call tells its host, and how the host stops it. A call with a row
// hook runs on the calling thread alone, so that each row's hook comes
// before any pixel of that row.
struct Hooks {
  RowHook row = nullptr;
  PollHook poll = nullptr;
  void* context = nullptr;  // passed to both
};

}  // namespace zavok

#endif
