# Peak memory of whole calls above R's baseline, against the input's size:
# 4096 x 4096 doubles (128 MB), cggm() exact and vectorised and cggm_lts(),
# radius 2 and 6, 4 threads. The peak is the process's resident high-water
# mark (Linux: VmHWM, reset through /proc/self/clear_refs before each call);
# the baseline its resident size just before the call, x already in memory.
#
#   R_LIBS=rlib Rscript bench/memory.R          (Linux only)
#
# Environment: ZAVOK_BENCH_SIDE the image side (default 4096).
suppressMessages(library(zavok))
n <- as.integer(Sys.getenv("ZAVOK_BENCH_SIDE", "4096"))
status <- function(field) {
  s <- readLines("/proc/self/status")
  as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", grep(field, s, value = TRUE))) / 1024
}
set.seed(1)
x <- matrix(runif(n * n), n)
input <- 8 * n * n / 2^20
invisible(cggm(x[1:64, 1:64], 0.1, radius = 2, threads = 4, progress = FALSE))
cases <- list(
  list(f = cggm, name = "cggm exact", radius = 2, exact = TRUE),
  list(f = cggm, name = "cggm vectorised", radius = 2, exact = FALSE),
  list(f = cggm, name = "cggm exact", radius = 6, exact = TRUE),
  list(f = cggm_lts, name = "cggm_lts trim 0.2", radius = 2, exact = TRUE))
for (cs in cases) {
  gc()
  base <- status("VmRSS")
  writeLines("5", "/proc/self/clear_refs")
  args <- list(x, 0.1, radius = cs$radius, exact = cs$exact, threads = 4, progress = FALSE)
  if (identical(cs$f, cggm_lts)) args$trim <- 0.2
  y <- do.call(cs$f, args)
  peak <- status("VmHWM") - base
  cat(sprintf("%-18s radius %d: peak %4.0f MB above the baseline = %.2f x the input (%.0f MB)\n",
              cs$name, cs$radius, peak, peak / input, input))
  rm(y)
}
