# Calibration time against one smoothing call with the settings it chose,
# side by side in one run: grey and colour, 512 x 512 and 2048 x 2048
# (baboon.jpg from opencv-doc tiled, Gaussian noise of sd 0.05), and
# noise_sd() on the same pictures. Medians of ZAVOK_BENCH_REPS runs
# (default 5), all on ZAVOK_BENCH_THREADS threads (default 8).
#
#   bash scripts/install.sh && R_LIBS=rlib Rscript bench/calibrate.R
suppressPackageStartupMessages(library(zavok))
reps <- as.integer(Sys.getenv("ZAVOK_BENCH_REPS", "5"))
threads <- as.integer(Sys.getenv("ZAVOK_BENCH_THREADS", "8"))
photo <- jpeg::readJPEG("/usr/share/doc/opencv-doc/examples/data/baboon.jpg")
tiled <- function(n) {
  a <- array(0, c(n, n, 3))
  for (i in seq(0, n - 1, 512)) for (j in seq(0, n - 1, 512)) a[i + 1:512, j + 1:512, ] <- photo
  a
}
med <- function(f) stats::median(vapply(seq_len(reps), function(i) system.time(f())[["elapsed"]], 0))
cat("| picture | calibrate() s | chosen settings | cggm() with them s | ratio | noise_sd() s |\n")
cat("|---|---:|---|---:|---:|---:|\n")
set.seed(1)
for (n in c(512, 2048)) {
  colour <- tiled(n)
  colour <- colour + rnorm(length(colour), sd = 0.05)
  grey <- 0.299 * colour[, , 1] + 0.587 * colour[, , 2] + 0.114 * colour[, , 3]
  for (kind in c("grey", "colour")) {
    x <- if (kind == "grey") grey else colour
    cal <- calibrate(x, threads = threads)
    t_cal <- med(function() calibrate(x, threads = threads))
    t_call <- med(function() cggm(x, sigma = cal$sigma, radius = cal$radius,
                                  bandwidth = cal$bandwidth, threads = threads, progress = FALSE))
    t_noise <- med(function() noise_sd(x, threads = threads))
    cat(sprintf("| %d x %d %s | %.3f | radius %d, bandwidth %.2f, sigma %.3g | %.3f | %.2f | %.3f |\n",
                n, n, kind, t_cal, cal$radius, cal$bandwidth, cal$sigma, t_call, t_cal / t_call,
                t_noise))
  }
}
