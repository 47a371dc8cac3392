// Drawing the progress line, and the interrupt check that comes with every
// poll.
#include "r/progress.h"

#include <R.h>
#include <R_ext/Print.h>
#include <R_ext/Utils.h>

#include <cmath>
#include <cstdio>

namespace zavok {

namespace {

// Redrawing the line more often than this only costs time.
constexpr ProgressLine::Clock::duration redraw_interval = std::chrono::milliseconds(250);

// Rows that must be done before the time left is estimated: the first ones
// also pay for starting the threads and filling the caches.
constexpr double rows_before_estimate = 3;

void draw_and_check(void* data) {
  const ProgressLine* p = static_cast<const ProgressLine*>(data);
  if (p->line[0] != '\0') {
    Rprintf("\r%s", p->line);
    R_FlushConsole();
  }
  R_CheckUserInterrupt();
}

// "4.2 s", "25 s", "3 min 05 s", "2 h 07 min".
int format_time(char* buf, std::size_t size, double seconds) {
  if (!(seconds >= 0)) seconds = 0;
  if (seconds < 9.95) return std::snprintf(buf, size, "%.1f s", seconds);
  if (seconds < 59.5) return std::snprintf(buf, size, "%.0f s", seconds);
  const double s = std::floor(seconds + 0.5);
  if (s < 3600)
    return std::snprintf(buf, size, "%.0f min %02.0f s", std::floor(s / 60), std::fmod(s, 60));
  return std::snprintf(buf, size, "%.0f h %02.0f min", std::floor(s / 3600),
                       std::floor(std::fmod(s, 3600) / 60));
}

void compose(ProgressLine* p, const Progress& progress, double elapsed) {
  const int nrow = progress.nrow;
  const double ncol = progress.ncol > 0 ? progress.ncol : 1;
  // The row being worked on: the first not done, counting pixels.
  double row = std::floor(progress.done / ncol) + 1;
  if (row > nrow) row = nrow;
  char* out = p->line;
  const std::size_t cap = sizeof p->line;
  std::size_t len = 0;
  auto add = [&](int n) {
    if (n > 0) len += static_cast<std::size_t>(n);
    if (len > cap - 1) len = cap - 1;
  };
  if (p->nslices > 1)
    add(std::snprintf(out + len, cap - len, "Slice %lld / %lld, ", p->slice, p->nslices));
  add(std::snprintf(out + len, cap - len, "Row: %.0f / %d, ", row, nrow));
  add(format_time(out + len, cap - len, elapsed));
  add(std::snprintf(out + len, cap - len, " elapsed"));
  // Over all slices, each taking about as long as the others.
  const double total = progress.total > 0 ? progress.total : 1;
  const double fraction = ((p->slice - 1) + progress.done / total) / p->nslices;
  const bool enough = p->slice > 1 || progress.done >= rows_before_estimate * ncol;
  if (enough && fraction > 0 && fraction < 1) {
    add(std::snprintf(out + len, cap - len, ", about "));
    add(format_time(out + len, cap - len, elapsed * (1 - fraction) / fraction));
    add(std::snprintf(out + len, cap - len, " left"));
  }
  // Blank out what is left of a longer line before.
  std::size_t end = len;
  while (end < static_cast<std::size_t>(p->width) && end < cap - 1) out[end++] = ' ';
  out[end] = '\0';
  p->width = static_cast<int>(len);
}

}  // namespace

bool poll_progress(void* context, const Progress& progress) {
  ProgressLine* p = static_cast<ProgressLine*>(context);
  p->line[0] = '\0';
  if (p->show) {
    const ProgressLine::Clock::time_point now = ProgressLine::Clock::now();
    const bool first = progress.done == 0 && p->slice == 1 && !p->drawn;
    const bool last = progress.done >= progress.total && p->slice == p->nslices;
    if (first || last || now - p->last >= redraw_interval) {
      compose(p, progress, std::chrono::duration<double>(now - p->start).count());
      p->last = now;
      p->drawn = true;
    }
  }
  return p->session->run(draw_and_check, p);
}

void end_progress_line(ProgressLine* p) {
  if (p->drawn) Rprintf("\n");
}

}  // namespace zavok
