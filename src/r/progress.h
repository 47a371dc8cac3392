// The progress line of cggm() and cggm_lts(): "Row: i / n" (after
// "Slice s / S, " for an array of several slices), the time taken and, once
// a few rows are done, an estimate of the time left, redrawn in place a few
// times a second on R's console.
#ifndef ZAVOK_R_PROGRESS_H
#define ZAVOK_R_PROGRESS_H

#include <chrono>
#include <type_traits>

#include "r/session.h"
#include "smoothing/api.h"

namespace zavok {

struct ProgressLine {
  using Clock = std::chrono::steady_clock;
  Session* session = nullptr;
  bool show = false;   // false: nothing is drawn, the poll only checks for interrupts
  long long slice = 1;  // 1-based
  long long nslices = 1;
  bool drawn = false;  // a line is on the console: end it with a newline
  int width = 0;       // characters of the line on the console
  Clock::time_point start, last;
  char line[160] = {};
};

// R jumps across the frames that hold a progress line.
static_assert(std::is_trivially_destructible<ProgressLine>::value,
              "R jumps across the frames that hold a progress line");

// The call's poll hook (context: a ProgressLine): draws the line when it is
// due and checks for an interrupt or a time limit, under the session.
bool poll_progress(void* context, const Progress& progress);

// Leaves the console on a fresh line, whichever way the call ended.
void end_progress_line(ProgressLine* p);

}  // namespace zavok

#endif
